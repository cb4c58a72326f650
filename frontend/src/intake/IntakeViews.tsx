// The intake views hosted by the shell: the idle screen with the drop zone, the staging view and
// the converting view. They receive the page state and the shell's operations.
import { useTranslate } from "../i18n";
import type { ViewProps } from "../shell/viewProps";
import { ConvertingPanel } from "./ConvertingView";
import { DropZone } from "./DropZone";
import "./intake.css";

export { StagingView } from "./StagingView";

/** The idle screen: the cancelled notice when set, then the drop zone with the page error. */
export function IdleScreen({ page, shell }: ViewProps) {
  const t = useTranslate();
  return (
    <section className="view idle-view">
      <p
        className={`cancelled-notice${page.cancelledNotice ? " shown" : ""}`}
        aria-hidden={!page.cancelledNotice}
        data-testid="cancelled-notice"
      >
        {t("app.cancelled")}
      </p>
      <DropZone
        onPaths={(paths) => void shell.addPaths(paths)}
        error={page.pageError}
        onDismissError={shell.dismissPageError}
        onOpenSettings={(key) => shell.openSettings(key)}
      />
    </section>
  );
}

export function ConvertingView({ page, shell }: ViewProps) {
  return <ConvertingPanel stage={page.stage} onCancel={shell.cancelConversion} />;
}
