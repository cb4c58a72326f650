// The settings and diagnostics view. Every setting lives in the shell's one settings record: a
// change saves a copy of it with a few keys changed, so pressed buttons and switches follow the
// stored record (and spring back when a save is refused), while the text fields and model
// choices keep what the user entered.
import { useEffect, useRef, useState } from "react";
import {
  errorText,
  invoke,
  listen,
  listenWhileAlive,
  type AppConfig,
  type CapabilitiesReport,
  type OptionalEngineState,
  type UnlistenFn,
} from "../bridge";
import { useTranslate } from "../i18n";
import type { ViewProps } from "../shell/viewProps";
import { ArrowLeftIcon } from "../ui/icons";
import { ChoiceGroup } from "../ui/ChoiceGroup";
import { Section, Switch } from "./controls";
import { DiagnosticsBlock, type Engine } from "./DiagnosticsBlock";
import { OutputSection } from "./OutputSection";
import { ProviderSection } from "./ProviderSection";
import "./settings.css";

/** How long after the capabilities arrive the highlighted format row is scrolled to. */
export const HIGHLIGHT_DELAY_MS = 80;

const NOT_INSTALLED: OptionalEngineState = { status: "not_installed", error: null };

function RefreshIcon({ spinning }: { spinning: boolean }) {
  return (
    <svg
      className={spinning ? "refresh-icon spinning" : "refresh-icon"}
      viewBox="0 0 24 24"
      width="1em"
      height="1em"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      <path d="M20 11a8 8 0 0 0-14.6-4.5L4 8M4 4v4h4M4 13a8 8 0 0 0 14.6 4.5L20 16M20 20v-4h-4" />
    </svg>
  );
}

export function SettingsView({ page, shell }: ViewProps) {
  const t = useTranslate();
  const settings = page.settings!;
  const latestRef = useRef<AppConfig>(settings);
  latestRef.current = settings;
  const latest = () => latestRef.current;
  const save = (patch: Partial<AppConfig>) => shell.saveSetting({ ...latest(), ...patch });
  const highlight = page.highlight;

  const [capabilities, setCapabilities] = useState<CapabilitiesReport | null>(null);
  const [loading, setLoading] = useState(true);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [engines, setEngines] = useState<Record<Engine, OptionalEngineState>>({
    ocr: NOT_INSTALLED,
    audio: NOT_INSTALLED,
  });
  const [installing, setInstalling] = useState<Engine | null>(null);
  const [installMessage, setInstallMessage] = useState("");

  const setEngine = (engine: Engine, state: OptionalEngineState) =>
    setEngines((all) => ({ ...all, [engine]: state }));

  async function loadCapabilities() {
    setLoading(true);
    setLoadError(null);
    try {
      setCapabilities(await invoke("get_capabilities"));
    } catch (error) {
      setLoadError(errorText(error));
    }
    setLoading(false);
    if (highlight) {
      setTimeout(() => {
        document
          .getElementById(`fmt-${highlight}`)
          ?.scrollIntoView?.({ behavior: "smooth", block: "center" });
      }, HIGHLIGHT_DELAY_MS);
    }
  }

  async function installEngine(engine: Engine) {
    setInstalling(engine);
    setInstallMessage(t("diagnostics.installStarting"));
    setEngine(engine, { status: "installing", error: null });
    try {
      await invoke("install_engine", { engine });
      setEngine(engine, { status: "installed", error: null });
      void loadCapabilities();
    } catch (error) {
      setEngine(engine, { status: "failed", error: errorText(error) });
    }
    setInstalling(null);
    setInstallMessage("");
  }

  useEffect(() => {
    let open = true;
    let release: UnlistenFn | null = null;
    void loadCapabilities();
    const status = (engine: Engine) =>
      invoke("optional_engine_status", { engine }).catch(() => NOT_INSTALLED);
    void Promise.all([status("ocr"), status("audio")]).then(([ocr, audio]) => {
      if (!open) return;
      setEngines({ ocr, audio });
      release = listenWhileAlive([
        () =>
          listen("engine:install-progress", ({ payload }) => {
            setInstallMessage(payload.message);
            if (payload.step === "installed") {
              setEngine(payload.engine === "ocr" ? "ocr" : "audio", {
                status: "installed",
                error: null,
              });
            }
          }),
      ]);
    });
    return () => {
      open = false;
      release?.();
    };
    // Once per opening of the view: reopening starts with fresh requests.
  }, []);

  return (
    <section className="view settings-view" data-view="settings" aria-labelledby="settings-title">
      <div className="view-bar">
        <button type="button" className="btn btn-ghost" onClick={shell.closeSettings}>
          <ArrowLeftIcon /> {t("common.back")}
        </button>
        <h2 id="settings-title" className="view-bar-title">
          {t("diagnostics.title")}
        </h2>
        <button
          type="button"
          className="btn btn-ghost refresh"
          aria-label={t("diagnostics.refresh")}
          title={t("common.refresh")}
          disabled={loading}
          onClick={() => void loadCapabilities()}
        >
          <RefreshIcon spinning={loading} />
        </button>
      </div>

      <Section title={t("language.title")}>
        <p className="muted">{t("language.description")}</p>
        <ChoiceGroup
          label={t("language.title")}
          testId="language"
          value={settings.locale}
          onChoose={(locale) => void save({ locale })}
          choices={[
            { value: "zh-CN", text: t("language.chinese") },
            { value: "en", text: t("language.english") },
          ]}
        />
      </Section>

      <Section title={t("diagnostics.telemetryTitle")}>
        <Switch
          label={t("diagnostics.telemetryLabel")}
          title={t("diagnostics.telemetryHint")}
          on={page.telemetryEnabled}
          onToggle={() => void shell.setUsageConsent(!page.telemetryEnabled)}
        />
        <span className="hint">{t("diagnostics.telemetryHint")}</span>
      </Section>

      <DiagnosticsBlock
        capabilities={capabilities}
        loading={loading}
        loadError={loadError}
        onRetry={() => void loadCapabilities()}
        highlight={highlight}
        engines={{
          states: engines,
          installing,
          installMessage,
          onInstall: (engine) => void installEngine(engine),
          audioModel: settings.audio_model || "base",
          onAudioModel: (model) => void save({ audio_model: model }),
        }}
      />

      <OutputSection
        settings={settings}
        save={(patch) => void save(patch)}
        showToast={shell.showToast}
      />

      <ProviderSection settings={settings} save={save} latest={latest} />

      <button type="button" className="link-row" onClick={shell.openAbout}>
        {t("about.open")} <span aria-hidden="true">→</span>
      </button>
    </section>
  );
}
