// The idle screen with the drop zone, hosted by the shell; the staging and converting views that
// follow it load with their own chunks. It receives the page state and the shell's operations.
import { useTranslate } from "../i18n";
import type { ViewProps } from "../shell/viewProps";
import { DropZone } from "./DropZone";
import "./intake.css";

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
