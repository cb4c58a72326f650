// The settings, about and first-run views' calls to the native side and the state they drive:
// the capabilities and optional engines, the provider fields with their connection check and
// stored key, the output folder picker, and the bundled legal documents. The views only render
// what these hold. Each opening of a view gets fresh state, as the views start fresh requests.
import {
  errorText,
  invoke,
  listen,
  listenWhileAlive,
  type AppConfig,
  type CapabilitiesReport,
  type LegalDocuments,
  type OptionalEngineState,
  type ProviderCheckResult,
  type UnlistenFn,
} from "../bridge";
import { translate } from "../i18n";
import { Store } from "../ui/store";

export type Engine = "ocr" | "audio";

export const NOT_INSTALLED: OptionalEngineState = { status: "not_installed", error: null };

// ---- Diagnostics: the capabilities report and the optional engines ----

export interface DiagnosticsState {
  capabilities: CapabilitiesReport | null;
  loading: boolean;
  loadError: string | null;
  engines: Record<Engine, OptionalEngineState>;
  installing: Engine | null;
  installMessage: string;
}

/** `onLoaded` runs after each load of the capabilities, whether it worked or not. */
export function createDiagnosticsActions(onLoaded: () => void = () => {}) {
  const state = new Store<DiagnosticsState>({
    capabilities: null,
    loading: true,
    loadError: null,
    engines: { ocr: NOT_INSTALLED, audio: NOT_INSTALLED },
    installing: null,
    installMessage: "",
  });

  const setEngine = (engine: Engine, engineState: OptionalEngineState) =>
    state.update((s) => ({ engines: { ...s.engines, [engine]: engineState } }));

  async function loadCapabilities(): Promise<void> {
    state.update({ loading: true, loadError: null });
    try {
      state.update({ capabilities: await invoke("get_capabilities") });
    } catch (error) {
      state.update({ loadError: errorText(error) });
    }
    state.update({ loading: false });
    onLoaded();
  }

  async function installEngine(engine: Engine): Promise<void> {
    state.update({ installing: engine, installMessage: translate("diagnostics.installStarting") });
    setEngine(engine, { status: "installing", error: null });
    try {
      await invoke("install_engine", { engine });
      setEngine(engine, { status: "installed", error: null });
      void loadCapabilities();
    } catch (error) {
      setEngine(engine, { status: "failed", error: errorText(error) });
    }
    state.update({ installing: null, installMessage: "" });
  }

  /**
   * The view's opening: loads the capabilities and both engines' states, and once both states
   * are known follows the installation's progress. Returns the closing.
   */
  function open(): UnlistenFn {
    let open = true;
    let release: UnlistenFn | null = null;
    void loadCapabilities();
    const status = (engine: Engine) =>
      invoke("optional_engine_status", { engine }).catch(() => NOT_INSTALLED);
    void Promise.all([status("ocr"), status("audio")]).then(([ocr, audio]) => {
      if (!open) return;
      state.update({ engines: { ocr, audio } });
      release = listenWhileAlive([
        () =>
          listen("engine:install-progress", ({ payload }) => {
            state.update({ installMessage: payload.message });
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
  }

  return { state, loadCapabilities, installEngine, open };
}

export type DiagnosticsActions = ReturnType<typeof createDiagnosticsActions>;

// ---- The language-model provider ----

/** The provider's fields keep what the user entered until it is checked or chosen. */
export interface ProviderState {
  serverUrl: string;
  apiType: string;
  baseUrl: string;
  apiKey: string;
  cleanupModel: string;
  conversionModel: string;
  check: ProviderCheckResult | null;
  checking: boolean;
}

export type ProviderField = "serverUrl" | "baseUrl" | "apiKey";

const failedCheck = (error: unknown): ProviderCheckResult => ({
  reachable: false,
  detail: errorText(error),
  usable: false,
});

/**
 * `save` stores the shell's current record with a patch laid over it; `latest` reads the shell's
 * record as it is now (also after an await).
 */
export function createProviderActions(
  settings: AppConfig,
  save: (patch: Partial<AppConfig>) => Promise<void>,
  latest: () => AppConfig,
) {
  const state = new Store<ProviderState>({
    serverUrl: settings.local_base_url,
    apiType: settings.api_type,
    baseUrl: settings.api_base_url,
    apiKey: settings.api_key,
    cleanupModel: settings.cleanup_model,
    conversionModel: settings.conversion_model ?? "",
    check: null,
    checking: false,
  });

  function edit(field: ProviderField, value: string) {
    state.update({ [field]: value });
  }

  function chooseMode(mode: string) {
    state.update({ check: null });
    void save({ llm_mode: mode });
  }

  function chooseApiType(apiType: string) {
    state.update({ apiType, check: null });
    void save({ api_type: apiType });
  }

  function chooseCleanupModel(model: string) {
    state.update({ cleanupModel: model });
    void save({ cleanup_model: model });
  }

  function chooseConversionModel(model: string) {
    state.update({ conversionModel: model });
    void save({ conversion_model: model });
  }

  /** Saves the fields of the mode in force, then checks the connection with them. */
  async function checkProvider(): Promise<void> {
    const current = latest();
    if (current.llm_mode !== "local" && current.llm_mode !== "api") return;
    const { serverUrl, apiType, baseUrl, apiKey } = state.get();
    state.update({ checking: true, check: null });
    try {
      if (current.llm_mode === "local") {
        await save({ local_base_url: serverUrl });
        state.update({
          check: await invoke("check_provider", { provider: "local", baseUrl: serverUrl, key: "" }),
        });
      } else {
        const newKey = apiKey.trim() !== "";
        await save({
          api_type: apiType,
          api_base_url: baseUrl,
          api_key: apiKey,
          api_key_configured: newKey ? true : latest().api_key_configured,
        });
        // An empty key makes the check use the stored one.
        const result = await invoke("check_provider", {
          provider: apiType === "anthropic" ? "api_anthropic" : "api_openai_compat",
          baseUrl,
          key: apiKey,
        });
        state.update({ check: result, ...(newKey ? { apiKey: "" } : {}) });
      }
    } catch (error) {
      state.update({ check: failedCheck(error) });
    }
    state.update({ checking: false });
  }

  /** Removes the key from the credential store first; only then is the record changed. */
  async function removeSavedKey(): Promise<void> {
    state.update({ check: null });
    try {
      await invoke("clear_api_key");
    } catch (error) {
      state.update({ check: failedCheck(error) });
      return;
    }
    state.update({ apiKey: "" });
    await save({ api_key: "", api_key_configured: false });
  }

  return {
    state,
    edit,
    chooseMode,
    chooseApiType,
    chooseCleanupModel,
    chooseConversionModel,
    checkProvider,
    removeSavedKey,
  };
}

export type ProviderActions = ReturnType<typeof createProviderActions>;

// ---- The output folder ----

/** Asks for the batch output folder; a chosen one is saved, a refusal shows as a toast. */
export async function pickOutputFolder(
  save: (patch: Partial<AppConfig>) => void,
  showToast: (text: string) => void,
): Promise<void> {
  let picked: string | null;
  try {
    picked = await invoke("pick_folder");
  } catch (error) {
    showToast(errorText(error));
    return;
  }
  if (picked) save({ output_folder: picked });
}

// ---- The bundled legal documents ----

export type LegalDocumentsState =
  { state: "loading" } | { state: "failed" } | { state: "loaded"; docs: LegalDocuments };

/**
 * Loads the legal documents, telling `report` first that they are loading, then how it went.
 * Returns the cancel: nothing is reported after it.
 */
export function loadLegalDocuments(report: (state: LegalDocumentsState) => void): () => void {
  let current = true;
  report({ state: "loading" });
  invoke("get_legal_documents").then(
    (docs) => current && report({ state: "loaded", docs }),
    () => current && report({ state: "failed" }),
  );
  return () => {
    current = false;
  };
}
