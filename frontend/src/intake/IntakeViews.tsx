// The intake views hosted by the shell. The staging and converting views are placeholders until
// their own work lands; they receive the page state and the shell's operations.
import { useTranslate } from "../i18n";
import type { ViewProps } from "../shell/viewProps";
import { DropZone } from "./DropZone";

/** The idle screen: the cancelled notice when set, then the drop zone. */
export function IdleScreen({ page }: ViewProps) {
  const t = useTranslate();
  return (
    <section className="view idle-view">
      <p className={`cancelled-notice${page.cancelledNotice ? " shown" : ""}`} aria-live="polite">
        {page.cancelledNotice ? t("app.cancelled") : ""}
      </p>
      <DropZone />
    </section>
  );
}

export function StagingView({ page }: ViewProps) {
  const t = useTranslate();
  return (
    <section className="view placeholder-view" data-view="staging">
      <h2>{t("staging.ready.many", { count: page.stagedFiles.length })}</h2>
    </section>
  );
}

export function ConvertingView({ page }: ViewProps) {
  const t = useTranslate();
  return (
    <section className="view placeholder-view" data-view="converting">
      <h2>{t.key(`convert.${page.stage}`)}</h2>
    </section>
  );
}
