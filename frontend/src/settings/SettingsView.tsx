// The settings and diagnostics view. Every setting lives in the shell's one settings record: a
// change saves a copy of it with a few keys changed, so pressed buttons and switches follow the
// stored record (and spring back when a save is refused), while the text fields and model
// choices keep what the user entered.
import { useEffect, useRef, useState, useSyncExternalStore } from "react";
import type { AppConfig } from "../bridge";
import { useTranslate } from "../i18n";
import type { ViewProps } from "../shell/viewProps";
import { ArrowLeftIcon, RefreshIcon } from "../ui/icons";
import { ChoiceGroup } from "../ui/ChoiceGroup";
import { Section, Switch } from "./controls";
import { DiagnosticsBlock } from "./DiagnosticsBlock";
import { OutputSection } from "./OutputSection";
import { ProviderSection } from "./ProviderSection";
import { createDiagnosticsActions } from "./settingsActions";
import { keepWords } from "../ui/words";
import "./settings.css";

/** How long after the capabilities arrive the highlighted format row is scrolled to. */
export const HIGHLIGHT_DELAY_MS = 80;

export function SettingsView({ page, shell }: ViewProps) {
  const t = useTranslate();
  const settings = page.settings!;
  const latestRef = useRef<AppConfig>(settings);
  latestRef.current = settings;
  const latest = () => latestRef.current;
  const save = (patch: Partial<AppConfig>) => shell.saveSetting({ ...latest(), ...patch });
  const highlight = page.highlight;

  // The highlighted format row is scrolled to a moment after each load of the capabilities.
  const highlightRef = useRef(highlight);
  highlightRef.current = highlight;
  const [diagnostics] = useState(() =>
    createDiagnosticsActions(() => {
      const key = highlightRef.current;
      if (!key) return;
      setTimeout(() => {
        document
          .getElementById(`fmt-${key}`)
          ?.scrollIntoView?.({ behavior: "smooth", block: "center" });
      }, HIGHLIGHT_DELAY_MS);
    }),
  );
  const { capabilities, loading, loadError, engines, installing, installMessage } =
    useSyncExternalStore(diagnostics.state.subscribe, diagnostics.state.get);
  const loadCapabilities = diagnostics.loadCapabilities;

  // Once per opening of the view: reopening starts with fresh requests.
  useEffect(() => diagnostics.open(), [diagnostics]);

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
          <RefreshIcon className={loading ? "refresh-icon spinning" : "refresh-icon"} />
        </button>
      </div>

      <Section title={t("language.title")}>
        <p className="muted">{keepWords(t("language.description"))}</p>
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
        <span className="hint">{keepWords(t("diagnostics.telemetryHint"))}</span>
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
          onInstall: (engine) => void diagnostics.installEngine(engine),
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
