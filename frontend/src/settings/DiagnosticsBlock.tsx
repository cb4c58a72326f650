// The settings view's diagnostics: the sidecar's runtime, its format support and the two
// optional engines with their installation.
import type {
  CapabilitiesReport,
  FormatEntry,
  OptionalCapability,
  OptionalEngineState,
} from "../bridge";
import { useTranslate, type MessageKey, type Translator } from "../i18n";
import { ProgressBar } from "../ui/ProgressBar";
import { Spinner } from "../ui/Spinner";
import { keepWords } from "../ui/words";
import { Section } from "./controls";

export type { Engine } from "./settingsActions";
import type { Engine } from "./settingsActions";
export type Tone = "ok" | "warn" | "bad";

export interface FormatLook {
  tone: Tone;
  badge: string;
  detail: string;
  detailBad: boolean;
}

/** How a format row looks for its status. */
export function formatLook(t: Translator, entry: FormatEntry): FormatLook {
  switch (entry.status) {
    case "available":
      return {
        tone: "ok",
        badge: t("diagnostics.available"),
        detail: entry.module
          ? entry.module_version
            ? `${entry.module} ${entry.module_version}`
            : entry.module
          : "",
        detailBad: false,
      };
    case "coming_later":
      return {
        tone: "warn",
        badge: t("diagnostics.later"),
        detail: entry.note ?? "",
        detailBad: false,
      };
    case "missing":
      return {
        tone: "bad",
        badge: t("app.missing"),
        detail: t("diagnostics.repairHint"),
        detailBad: true,
      };
    case "broken":
      return {
        tone: "bad",
        badge: t("diagnostics.broken"),
        detail: entry.error || t("diagnostics.unknownError"),
        detailBad: true,
      };
    default:
      return {
        tone: "bad",
        badge: t("diagnostics.broken"),
        detail: entry.note ?? "",
        detailBad: false,
      };
  }
}

// The converter names most formats by their own names (PDF, Word, Markdown), which read the same
// in every language; the few it names by what they hold are said in the page's language.
const GENERIC_FORMATS: Readonly<Record<string, MessageKey>> = {
  "plain text": "diagnostics.format.plainText",
  text: "diagnostics.format.plainText",
  image: "diagnostics.format.images",
  images: "diagnostics.format.images",
  audio: "diagnostics.format.audio",
};

/** A format row's name: English shows the converter's label as sent. */
export function formatLabel(t: Translator, label: string): string {
  if (t.locale === "en") return label;
  const key = label.trim().toLowerCase();
  return Object.hasOwn(GENERIC_FORMATS, key) ? t(GENERIC_FORMATS[key]) : label;
}

/**
 * The converter's note under an engine, or none. Where the converter reports the engine missing,
 * its note only repeats the badge ("Not installed") or, when the engine has been installed since,
 * contradicts it; the badge says it better.
 */
export function engineNote(capability: OptionalCapability): string | null {
  if (capability.status === "missing") return null;
  return capability.note.trim() ? capability.note : null;
}

export const firstLine = (text: string) => text.split(/\r?\n/, 1)[0];

export interface EngineProps {
  states: Record<Engine, OptionalEngineState>;
  installing: Engine | null;
  installMessage: string;
  onInstall: (engine: Engine) => void;
  audioModel: string;
  onAudioModel: (model: string) => void;
}

const AUDIO_MODELS = [
  ["tiny", "diagnostics.audioModelTiny"],
  ["base", "diagnostics.audioModelBase"],
  ["small", "diagnostics.audioModelSmall"],
] as const;

function EngineRow({
  engine,
  title,
  capability,
  props,
}: {
  engine: Engine;
  title: string;
  capability: OptionalCapability;
  props: EngineProps;
}) {
  const t = useTranslate();
  const state = props.states[engine];
  const status = state.status;
  const ours = props.installing === engine && status === "installing";
  const busy = props.installing !== null;
  const tone: Tone = status === "installed" ? "ok" : status === "failed" ? "bad" : "warn";

  let badge: { text: string; tone: Tone; install?: boolean };
  if (status === "installed") badge = { text: t("app.installed"), tone: "ok" };
  else if (ours) badge = { text: t("common.installing"), tone: "warn" };
  else if (status === "failed") badge = { text: t("common.failed"), tone: "bad" };
  else badge = { text: t("common.notInstalled"), tone: "warn", install: true };

  let line;
  if (ours) {
    line = (
      <div className="engine-progress">
        <ProgressBar thin fraction={null} label={props.installMessage} />
        <span className="hint">{props.installMessage}</span>
      </div>
    );
  } else if (status === "failed" && state.error) {
    line = (
      <div className="engine-failure">
        <span className="error-text">{firstLine(state.error)}</span>
        <button
          type="button"
          className="btn btn-small"
          disabled={busy}
          onClick={() => props.onInstall(engine)}
        >
          {t("common.retry")}
        </button>
      </div>
    );
  } else {
    const note = engineNote(capability);
    line = note && <span className="hint">{note}</span>;
  }

  return (
    <li className="engine-row" data-engine={engine}>
      <div className="engine-head">
        <span className={`dot tone-${tone}`} aria-hidden="true" />
        <span className="engine-title">{title}</span>
        <span className="engine-name muted">{capability.engine}</span>
        <span className={`badge tone-${badge.tone}`}>{badge.text}</span>
        {badge.install && (
          <button
            type="button"
            className="btn btn-small"
            disabled={busy}
            onClick={() => props.onInstall(engine)}
          >
            {/* Without a size the button names the action alone. */}
            {capability.size_hint.trim()
              ? `${t("common.install")} · ${capability.size_hint}`
              : t("common.install")}
          </button>
        )}
      </div>
      {line}
      {engine === "audio" && status === "installed" && (
        <div className="engine-model">
          <label className="field-label" htmlFor="audio-model">
            {t("diagnostics.audioModel")}
          </label>
          <select
            id="audio-model"
            data-testid="audio-model"
            value={props.audioModel}
            onChange={(e) => props.onAudioModel(e.target.value)}
          >
            {AUDIO_MODELS.map(([value, key]) => (
              <option key={value} value={value}>
                {t(key)}
              </option>
            ))}
          </select>
          <span className="hint">{keepWords(t("diagnostics.audioModelHint"))}</span>
        </div>
      )}
    </li>
  );
}

export function DiagnosticsBlock({
  capabilities,
  loading,
  loadError,
  onRetry,
  highlight,
  engines,
}: {
  capabilities: CapabilitiesReport | null;
  loading: boolean;
  loadError: string | null;
  onRetry: () => void;
  highlight: string | null;
  engines: EngineProps;
}) {
  const t = useTranslate();
  if (loading) {
    return (
      <div className="card diagnostics-status">
        <Spinner size="sm" label={t("common.loading")} />
        <span className="muted">{t("diagnostics.checking")}</span>
      </div>
    );
  }
  if (loadError !== null || !capabilities) {
    return (
      <div className="card diagnostics-status">
        <span className="error-text">
          {t("diagnostics.loadFailed", { error: loadError ?? "" })}
        </span>
        <button type="button" className="btn btn-small" onClick={onRetry}>
          {t("common.retry")}
        </button>
      </div>
    );
  }
  const { runtime, formats, optional } = capabilities;
  return (
    <>
      <Section title={t("diagnostics.runtime")}>
        <dl className="runtime-rows">
          <div>
            <dt>Python</dt>
            <dd>{runtime.python_version || "—"}</dd>
          </div>
          <div>
            <dt>MarkItDown</dt>
            <dd>{runtime.markitdown_version || "—"}</dd>
          </div>
          <div>
            <dt>{t("diagnostics.sidecar")}</dt>
            <dd>{runtime.sidecar_version || "—"}</dd>
          </div>
          <div>
            <dt>{t("diagnostics.venv")}</dt>
            <dd className="venv-path" title={runtime.venv_path}>
              {runtime.venv_path}
            </dd>
          </div>
        </dl>
      </Section>

      <Section title={t("diagnostics.formatSupport")}>
        <ul className="format-rows">
          {formats.map((entry, index) => {
            const look = formatLook(t, entry);
            return (
              <li
                key={`${entry.key}-${index}`}
                id={`fmt-${entry.key}`}
                className="format-row"
                data-highlighted={entry.key === highlight || undefined}
              >
                <span className={`dot tone-${look.tone}`} aria-hidden="true" />
                <div className="format-main">
                  <div className="format-head">
                    <span className="format-label">{formatLabel(t, entry.label)}</span>
                    <span className="format-ext">{entry.extensions.join(" · ")}</span>
                  </div>
                  {look.detail && (
                    <span className={`format-detail${look.detailBad ? " error-text" : ""}`}>
                      {look.detail}
                    </span>
                  )}
                </div>
                <span className={`badge tone-${look.tone}`}>{look.badge}</span>
              </li>
            );
          })}
        </ul>
      </Section>

      <Section title={t("diagnostics.optional")}>
        <ul className="engine-rows">
          <EngineRow
            engine="ocr"
            title={t("diagnostics.ocr")}
            capability={optional.ocr}
            props={engines}
          />
          <EngineRow
            engine="audio"
            title={t("diagnostics.audio")}
            capability={optional.audio}
            props={engines}
          />
        </ul>
        <span className="hint">{keepWords(t("diagnostics.optionalNote"))}</span>
      </Section>
    </>
  );
}
