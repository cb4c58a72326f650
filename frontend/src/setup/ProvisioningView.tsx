import type { ProvisionProgress } from "../bridge";
import { useTranslate, type Translator } from "../i18n";
import { ProgressBar } from "../ui/ProgressBar";
import { setupFigures, stepIndex } from "./format";
import { Stepper } from "./Stepper";
import { keepWords } from "../ui/words";
import "./setup.css";

/**
 * The headline of a set-up step. English shows the native side's own message, which also tells
 * the moments within a step apart; other languages show the page's text for each step it knows,
 * and the native message for one it does not.
 */
export function setupHeadline(t: Translator, progress: ProvisionProgress): string {
  if (t.locale === "en" || !progress.step) return progress.message;
  const key = `provision.step.${progress.step}`;
  const text = t.key(key);
  return text === key ? progress.message : text;
}

/** The first-run set-up of the local conversion engine, following its progress events. */
export function ProvisioningView({ progress }: { progress: ProvisionProgress }) {
  const t = useTranslate();
  const current = stepIndex(progress.step);
  const { done, fraction, sizeText, speedText } = setupFigures(progress);
  const headline = setupHeadline(t, progress);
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
        <p className="muted">{keepWords(t("provision.subtitle"))}</p>
      </div>

      <Stepper steps={steps} current={current} done={done} />

      <div className="card setup-status" aria-live="polite">
        <p className="setup-message">{done ? t("provision.complete") : headline}</p>
        {progress.detail && !done && <p className="setup-label">{progress.detail.label}</p>}
        {!done && (
          <ProgressBar
            fraction={fraction}
            label={fraction === null ? headline : t("provision.title")}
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
