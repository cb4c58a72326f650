// The settings and diagnostics view hosted by the shell: for now its frame (Back, the title and
// the way to the about view) until the view's own work lands.
import { useTranslate } from "../i18n";
import type { ViewProps } from "../shell/viewProps";
import { ArrowLeftIcon } from "../ui/icons";

export function SettingsView({ shell }: ViewProps) {
  const t = useTranslate();
  return (
    <section className="view settings-view" data-view="settings" aria-labelledby="settings-title">
      <div className="view-bar">
        <button type="button" className="btn btn-ghost" onClick={shell.closeSettings}>
          <ArrowLeftIcon /> {t("common.back")}
        </button>
        <h2 id="settings-title" className="view-bar-title">
          {t("diagnostics.title")}
        </h2>
      </div>
      <button type="button" className="link-row" onClick={shell.openAbout}>
        {t("about.open")} <span aria-hidden="true">→</span>
      </button>
    </section>
  );
}
