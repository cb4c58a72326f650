import type { HealthReport } from "../bridge";
import { useTranslate } from "../i18n";
import { allHealthy, DISPLAYED_EXTRAS } from "./viewRules";

function Dot({ good, title }: { good: boolean; title: string }) {
  return <span className={`dot ${good ? "tone-ok" : "tone-bad"}`} title={title} />;
}

/** The dependency health of the conversion engine, collapsed at first. */
export function HealthFooter({ health, onRepair }: { health: HealthReport; onRepair: () => void }) {
  const t = useTranslate();
  const healthy = allHealthy(health);
  const markitdown = health.markitdown_version;
  const extras = health.extras ?? {};
  return (
    <footer className="health-footer">
      <details>
        <summary>
          <span className="health-title">{t("app.dependencyHealth")}</span>
          <span className="dots">
            <Dot good title={`Python ${health.python_version}`} />
            <Dot good={!!markitdown} title={`MarkItDown ${markitdown || t("app.missing")}`} />
            {DISPLAYED_EXTRAS.map(([key, label]) => (
              <Dot
                key={key}
                good={extras[key] === true}
                title={`${t.key(label)}: ${extras[key] === true ? t("app.ok") : t("app.missing")}`}
              />
            ))}
          </span>
          {!healthy && <span className="health-issues">{t("app.issuesFound")}</span>}
        </summary>
        <div className="health-body">
          <dl className="health-rows">
            <div className="good">
              <dt>Python</dt>
              <dd>{health.python_version}</dd>
            </div>
            <div className={markitdown ? "good" : "bad"}>
              <dt>MarkItDown</dt>
              <dd>{markitdown || t("common.notInstalled")}</dd>
            </div>
            {DISPLAYED_EXTRAS.map(([key, label]) => (
              <div key={key} className={extras[key] === true ? "good" : "bad"}>
                <dt>{t.key(label)}</dt>
                <dd>{extras[key] === true ? t("app.installed") : t("app.missing")}</dd>
              </div>
            ))}
          </dl>
          {!healthy && (
            <button type="button" className="btn btn-small" onClick={onRepair}>
              {t("app.repair")}
            </button>
          )}
        </div>
      </details>
    </footer>
  );
}
