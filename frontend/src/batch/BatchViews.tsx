// The batch views and the document viewer hosted by the shell: placeholders until their own work
// lands. The batch controller takes the batch events through `shell.setBatchEventHandlers`.
import { useTranslate } from "../i18n";
import type { ViewProps } from "../shell/viewProps";

export function BatchProgressView({ page }: ViewProps) {
  const t = useTranslate();
  return (
    <section className="view placeholder-view" data-view="batch-progress">
      <h2>{t("batch.convertingCount.many", { count: page.batchRows?.length ?? 0 })}</h2>
    </section>
  );
}

export function BatchSummaryView(_: ViewProps) {
  const t = useTranslate();
  return (
    <section className="view placeholder-view" data-view="batch-summary">
      <h2>{t("batch.results")}</h2>
    </section>
  );
}

export function DocumentViewer({ page }: ViewProps) {
  return (
    <section className="view placeholder-view" data-view="document">
      <h2>{page.viewedDocument?.name}</h2>
    </section>
  );
}
