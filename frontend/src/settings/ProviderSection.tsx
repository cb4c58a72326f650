// The language-model provider: the mode, the local server or the hosted API with its key (kept
// only in the credential store), the connection check, and the models used for clean-up and
// image descriptions. The fields and the check live in the provider actions.
import { useState, useSyncExternalStore } from "react";
import type { AppConfig, ProviderCheckResult } from "../bridge";
import { useTranslate, type Translator } from "../i18n";
import { ChoiceGroup } from "../ui/ChoiceGroup";
import { Field, Section, Switch } from "./controls";
import { createProviderActions } from "./settingsActions";
import { keepWords } from "../ui/words";

export const LOCAL_URL_PLACEHOLDER = "http://localhost:11434";
export const API_URL_PLACEHOLDER = "https://api.openai.com/v1";

/** The models to choose from: the chosen clean-up model, then the last check's, each once. */
export function modelOptions(cleanupModel: string, check: ProviderCheckResult | null): string[] {
  const all = [...(cleanupModel ? [cleanupModel] : []), ...(check?.models ?? [])];
  return [...new Set(all)];
}

/**
 * The check's answer. A reachable, usable server that lists models is told in the page's words,
 * from the check's fields (in English the very text the sidecar sends for them); anything else
 * is the sidecar's or the system's own report.
 */
export function checkAnswer(t: Translator, check: ProviderCheckResult): string {
  const count = check.models?.length ?? 0;
  if (!check.reachable || !check.usable || count === 0) return check.detail;
  return count === 1 ? t("diagnostics.connected.one") : t("diagnostics.connected.many", { count });
}

/** A labelled choice of model: automatic, or one of `options`. */
function ModelField({
  label,
  testId,
  title,
  value,
  options,
  onChoose,
}: {
  label: string;
  testId: string;
  title: string;
  value: string;
  options: string[];
  onChoose: (model: string) => void;
}) {
  const t = useTranslate();
  const offered = value === "" || options.includes(value);
  return (
    <Field label={label}>
      {(id) => (
        <select
          id={id}
          data-testid={testId}
          title={title}
          value={value}
          onChange={(e) => onChoose(e.target.value)}
        >
          {/* A stored model that is not offered leaves the select showing no choice. */}
          {!offered && <option value={value} disabled hidden />}
          <option value="">{t("diagnostics.autoModel")}</option>
          {options.map((m) => (
            <option key={m} value={m}>
              {m}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

export function ProviderSection({
  settings,
  save,
  latest,
}: {
  settings: AppConfig;
  /** Saves the shell's current record with `patch` laid over it. */
  save: (patch: Partial<AppConfig>) => Promise<void>;
  /** The shell's record as it is now (also after an await). */
  latest: () => AppConfig;
}) {
  const t = useTranslate();
  const [provider] = useState(() => createProviderActions(settings, save, latest));
  const { serverUrl, apiType, baseUrl, apiKey, cleanupModel, conversionModel, check, checking } =
    useSyncExternalStore(provider.state.subscribe, provider.state.get);
  const mode = settings.llm_mode;
  const models = modelOptions(cleanupModel, check);

  const checkButton = (idle: string, busy: string) => (
    <button
      type="button"
      className="btn"
      title={t("diagnostics.providerTestHint")}
      data-testid="check-provider"
      disabled={checking}
      onClick={() => void provider.checkProvider()}
    >
      {checking ? busy : idle}
    </button>
  );

  const checkLine = check && (
    <p className="check-result" data-usable={check.usable}>
      <span className={`dot tone-${check.usable ? "ok" : "bad"}`} aria-hidden="true" />
      <span>{checkAnswer(t, check)}</span>
    </p>
  );

  return (
    <Section title={t("diagnostics.provider")}>
      <ChoiceGroup
        label={t("mode.title")}
        testId="llm-mode"
        value={mode}
        onChoose={provider.chooseMode}
        choices={[
          { value: "off", text: t("mode.off") },
          { value: "local", text: t("mode.local") },
          { value: "api", text: t("mode.api") },
        ]}
      />

      {mode === "off" && <p className="muted">{keepWords(t("diagnostics.noIntelligence"))}</p>}

      {mode === "local" && (
        <div className="setting-block">
          <Field label={t("diagnostics.serverUrl")}>
            {(id) => (
              <div className="input-row">
                <input
                  id={id}
                  className="text-input"
                  data-testid="server-url"
                  placeholder={LOCAL_URL_PLACEHOLDER}
                  value={serverUrl}
                  onChange={(e) => provider.edit("serverUrl", e.target.value)}
                />
                {checkButton(t("diagnostics.check"), t("diagnostics.checkingShort"))}
              </div>
            )}
          </Field>
          <span className="hint">{keepWords(t("diagnostics.localHint"))}</span>
          {checkLine}
        </div>
      )}

      {mode !== "off" && mode !== "local" && (
        <div className="setting-block">
          <Field label={t("diagnostics.type")}>
            {(id) => (
              <select
                id={id}
                data-testid="api-type"
                value={apiType}
                onChange={(e) => provider.chooseApiType(e.target.value)}
              >
                <option value="openai_compat">{t("diagnostics.openaiCompatible")}</option>
                <option value="anthropic">Anthropic</option>
              </select>
            )}
          </Field>
          {apiType === "anthropic" ? (
            <span className="hint">{keepWords(t("diagnostics.anthropicHint"))}</span>
          ) : (
            <>
              <Field label={t("diagnostics.baseUrl")}>
                {(id) => (
                  <input
                    id={id}
                    className="text-input"
                    data-testid="base-url"
                    placeholder={API_URL_PLACEHOLDER}
                    value={baseUrl}
                    onChange={(e) => provider.edit("baseUrl", e.target.value)}
                  />
                )}
              </Field>
              <span className="hint">{keepWords(t("diagnostics.apiCompatHint"))}</span>
            </>
          )}
          <Field label={t("diagnostics.apiKey")}>
            {(id) => (
              <div className="input-row">
                <input
                  id={id}
                  type="password"
                  className="text-input"
                  data-testid="api-key"
                  autoComplete="off"
                  placeholder={
                    settings.api_key_configured
                      ? t("diagnostics.keySavedPlaceholder")
                      : t("diagnostics.pasteKey")
                  }
                  value={apiKey}
                  onChange={(e) => provider.edit("apiKey", e.target.value)}
                />
                {checkButton(t("diagnostics.test"), t("diagnostics.testing"))}
              </div>
            )}
          </Field>
          <span className="hint">
            {settings.api_key_configured ? t("diagnostics.keySavedHint") : t("diagnostics.keyHint")}
          </span>
          {settings.api_key_configured && (
            <button
              type="button"
              className="btn btn-small btn-ghost danger"
              data-testid="clear-key"
              onClick={() => void provider.removeSavedKey()}
            >
              {t("diagnostics.clearKey")}
            </button>
          )}
          {checkLine}
        </div>
      )}

      {mode !== "off" && (
        <>
          <div className="setting-block">
            <ModelField
              label={t("diagnostics.cleanupModel")}
              testId="cleanup-model"
              title={t("diagnostics.cleanupModelHint")}
              value={cleanupModel}
              options={models}
              onChoose={provider.chooseCleanupModel}
            />
            <span className="hint">
              {models.length === 0
                ? t("diagnostics.listModelsHint")
                : t("diagnostics.cleanupUseHint")}
            </span>
            {mode === "local" && (
              <span className="hint">{keepWords(t("diagnostics.localModelHint"))}</span>
            )}
          </div>

          <div className="setting-block">
            <Switch
              label={t("diagnostics.imageDescription")}
              title={t("diagnostics.imageToggleHint")}
              on={settings.llm_conversion}
              testId="llm-conversion"
              onToggle={() => void save({ llm_conversion: !settings.llm_conversion })}
            />
            <span className="hint">{keepWords(t("diagnostics.imageDescriptionHint"))}</span>
            {settings.llm_conversion && (
              <>
                <ModelField
                  label={t("diagnostics.conversionModel")}
                  testId="conversion-model"
                  title={t("diagnostics.conversionModelHint")}
                  value={conversionModel}
                  options={models}
                  onChoose={provider.chooseConversionModel}
                />
                <span className="hint">{keepWords(t("diagnostics.visionHint"))}</span>
              </>
            )}
          </div>
        </>
      )}
    </Section>
  );
}
