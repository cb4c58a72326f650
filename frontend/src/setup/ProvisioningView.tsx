import type { ProvisionProgress } from "../bridge";
import { useTranslate } from "../i18n";
import { ProgressBar } from "../ui/ProgressBar";
import { setupFigures, stepIndex } from "./format";
import { Stepper } from "./Stepper";

/** The first-run set-up of the local conversion engine, following its progress events. */
export function ProvisioningView({ progress }: { progress: ProvisionProgress }) {
  const t = useTranslate();
  const current = stepIndex(progress.step);
  const { done, fraction, sizeText, speedText } = setupFigures(progress);
  const steps = [
    { title: t("provision.setupTools"), description: t("provision.downloadUv") },
    { title: "Python 3.12", description: t("provision.runtime") },
    { title: t("provision.packages"), description: t("provision.converters") },
  ];
  const packages = [
    ["markitdown", t("provision.coreConverter")],
    ["PDF · Word · PowerPoint · Excel", t("provision.formatSupport")],
    ["openai", t("provision.aiClient")],
  ];

  return (
    <section className="view setup-view" aria-labelledby="setup-title">
      <div className="view-heading">
        <h2 id="setup-title">{t("provision.title")}</h2>
        <p className="muted">{t("provision.subtitle")}</p>
      </div>

      <Stepper steps={steps} current={current} done={done} />

      <div className="card setup-status" aria-live="polite">
        <p className="setup-message">{done ? t("provision.complete") : progress.message}</p>
        {progress.detail && !done && <p className="setup-label">{progress.detail.label}</p>}
        {!done && (
          <ProgressBar
            fraction={fraction}
            label={fraction === null ? progress.message : t("provision.title")}
          />
        )}
        {!done && (sizeText || speedText) && (
          <p className="setup-figures" data-testid="setup-figures">
            {sizeText && <span>{sizeText}</span>}
            {fraction !== null && <span>{Math.round(fraction * 100)}%</span>}
            {speedText && <span>↓ {speedText}</span>}
          </p>
        )}
        {current === 2 && !done && (
          <ul className="package-list">
            {packages.map(([name, note]) => (
              <li key={name}>
                <span className="package-name">{name}</span>
                <span className="muted">{note}</span>
              </li>
            ))}
          </ul>
        )}
      </div>

      <p className="hint center">{t("provision.internet")}</p>
    </section>
  );
}
