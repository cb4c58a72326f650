import { useTranslate } from "../i18n";
import { ModeSwitch } from "../settings/ModeSwitch";
import { GearIcon } from "../ui/icons";
import type { PageState } from "./pageState";
import type { Shell } from "./shell";
import { allHealthy } from "./viewRules";

export function Header({ page, shell }: { page: PageState; shell: Shell }) {
  const t = useTranslate();
  const ready = page.status === "ready";
  const healthy = allHealthy(page.health);
  return (
    <header className="app-header">
      <div className="brand">
        <img src="/favicon.svg" alt="" width={26} height={26} />
        <h1>Quibex</h1>
        {ready && (
          <span className={`badge ${healthy ? "tone-ok" : "tone-warn"}`}>
            {t(healthy ? "app.ready" : "app.partial")}
          </span>
        )}
      </div>
      {ready && page.settings && (
        <div className="header-actions">
          <ModeSwitch mode={page.settings.llm_mode || "off"} onChange={shell.setMode} />
          <button
            type="button"
            className="btn btn-ghost"
            data-testid="open-settings"
            aria-pressed={page.view === "diagnostics"}
            title={t("app.diagnostics")}
            onClick={shell.toggleSettings}
          >
            <GearIcon /> {t("app.diagnostics")}
          </button>
        </div>
      )}
    </header>
  );
}
