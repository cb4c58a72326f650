import { useState } from "react";
import { useTranslate } from "../i18n";
import type { ViewProps } from "../shell/viewProps";
import { ProgressBar } from "../ui/ProgressBar";

/** The converting view hosted by the shell. */
export function ConvertingView({ page, shell }: ViewProps) {
  return <ConvertingPanel stage={page.stage} onCancel={shell.cancelConversion} />;
}

/** One file converting: its stage, an indeterminate bar and Cancel (pressed once at most). */
export function ConvertingPanel({
  stage = "converting",
  onCancel,
}: {
  stage?: string;
  onCancel: () => void;
}) {
  const t = useTranslate();
  const [cancelling, setCancelling] = useState(false);
  return (
    <section className="view center-screen converting-view" data-view="converting">
      <p className="converting-stage" aria-live="polite">
        {t.key(`convert.${stage}`)}
      </p>
      <div className="converting-bar">
        <ProgressBar fraction={null} label={t("convert.inProgress")} />
      </div>
      <button
        type="button"
        className="btn"
        aria-label={t("convert.cancel")}
        disabled={cancelling}
        onClick={() => {
          if (cancelling) return;
          setCancelling(true);
          onCancel();
        }}
      >
        {cancelling ? t("common.cancelling") : t("common.cancel")}
      </button>
    </section>
  );
}
