// The shell's operations: start-up, the environment check with its two continuations, settings
// saves, the toast, the current view and the first-run acceptance.
import {
  errorText,
  invoke,
  listen,
  listenWhileAlive,
  type AppConfig,
  type BatchDone,
  type BatchFileStatus,
  type RagSettings,
  type UnlistenFn,
} from "../bridge";
import { createBatchController } from "../batch/controller";
import { setLocale, translate } from "../i18n";
import { createIntake } from "../intake/intake";
import { durationBucket } from "../metrics/buckets";
import { createResultActions } from "../result/resultActions";
import { defaultOutputSetup, type ErrorAction, type PageStore } from "./pageState";
import type { EarlyStart } from "./earlyStart";
import type { ShellEnvironment } from "./environment";
import { normalizeRagSettings } from "../knowledge";

export const PRIVACY_ACCEPTED_KEY = "quibex-privacy-v1.2-accepted";
export const TOAST_MS = 6000;
/** How long the toast takes to fade out before it leaves the page. */
export const TOAST_FADE_MS = 200;

/** The health check's text when the environment's interpreter is gone. */
const MISSING_ENVIRONMENT = "Python environment not found.";

/** Handlers for the batch events, which the shell subscribes to for the page's whole life. */
export interface BatchEventHandlers {
  fileStatus(payload: BatchFileStatus): void;
  done(payload: BatchDone): void;
}

export type Shell = ReturnType<typeof createShell>;

export function createShell(store: PageStore, env: ShellEnvironment) {
  const { metrics } = env;
  const record = (name: string, properties?: Record<string, unknown>) =>
    metrics.record(name, properties);
  let toastTimer: unknown = null;
  // The batch controller (start, cancel, retry, the rows' events) works on the same page state.
  const batch = createBatchController(store, {
    record,
    showToast: (text) => showToast(text),
    now: env.now,
    setTimeout: env.setTimeout,
  });
  let batchHandlers: BatchEventHandlers | null = batch;

  function readPrivacyAccepted(): boolean {
    try {
      return env.storage()?.getItem(PRIVACY_ACCEPTED_KEY) === "1";
    } catch {
      return false;
    }
  }

  function showError(text: string, action: ErrorAction, offersRepair = false) {
    store.update({
      status: "error",
      errorText: text,
      errorAction: action,
      errorOffersRepair: offersRepair,
    });
  }

  function showToast(text: string) {
    if (toastTimer !== null) env.clearTimeout(toastTimer);
    store.update({ toast: { text, visible: true } });
    toastTimer = env.setTimeout(() => dismissToast(), TOAST_MS);
  }

  function dismissToast() {
    if (toastTimer !== null) env.clearTimeout(toastTimer);
    const toast = store.get().toast;
    if (!toast) return;
    store.update({ toast: { ...toast, visible: false } });
    toastTimer = env.setTimeout(() => {
      toastTimer = null;
      store.update({ toast: null });
    }, TOAST_FADE_MS);
  }

  async function checkEnvironment(force: boolean): Promise<void> {
    store.update({ status: "checking" });
    // The page's first check takes the answers asked for while its script loaded.
    const early = force ? undefined : env.earlyStart();
    let ready: boolean;
    try {
      ready = (await (early?.provision ?? invoke("get_provision_status"))).state === "ready";
    } catch (error) {
      showError(errorText(error), "Retry");
      return;
    }
    if (ready && !force) await loadHealthAndConfig(early);
    else await beginProvisioning(force);
  }

  async function beginProvisioning(force: boolean): Promise<void> {
    store.update({
      status: "provisioning",
      provisioning: { step: "", message: translate("provision.preparing"), pct: 0 },
    });
    record("provision_started", { forced: force });
    const start = env.now();
    try {
      await invoke("start_provision", { force });
    } catch (error) {
      record("provision_failed", { durationBucket: durationBucket(start, env.now()) });
      showError(errorText(error), "Retry");
      return;
    }
    record("provision_completed", { durationBucket: durationBucket(start, env.now()) });
    await loadHealthAndConfig();
  }

  async function loadHealthAndConfig(early?: EarlyStart): Promise<void> {
    store.update({ status: "health-checking" });
    // The settings do not depend on the health check: both are asked at once, so the page waits
    // for the slower of the two rather than for one after the other. The health check's failure
    // still comes first; the settings' own failure is then not shown.
    const checking = early
      ? early.health.then((health) => health ?? invoke("run_health_check"))
      : invoke("run_health_check");
    const loading = early?.config ?? invoke("get_config");
    loading.catch(() => undefined);
    let settings: AppConfig;
    try {
      const health = await checking;
      store.update({ health });
      settings = await loading;
    } catch (error) {
      const text = errorText(error);
      // Restarting cannot bring a missing environment back; the repair re-provisions it.
      showError(text, "Restart", text.startsWith(MISSING_ENVIRONMENT));
      return;
    }
    setLocale(settings.locale);
    store.update((page) => ({
      settings,
      ...(page.stagedFiles.length === 0
        ? { outputSetup: defaultOutputSetup(settings.output_rule, settings.output_folder) }
        : {}),
      batchSettings: {
        ...page.batchSettings,
        outputRule: settings.output_rule,
        outputProfile: settings.output_profile || "standard",
      },
      status: "ready",
    }));
    record("health_check_completed");
  }

  // Saves go to the native side one at a time, in the order they were made, so the file ends
  // with the newest record. Only the newest save's outcome is adopted: an older reply would put
  // back a record without the changes made since, and the next change, built on it, would drop
  // them for good.
  let savePending: Promise<unknown> | null = null;
  let newestSave = 0;

  /** Applies a whole settings record at once, stores it, and rolls back when the store fails. */
  async function saveSetting(next: AppConfig): Promise<void> {
    const previous = store.get().settings;
    const save = ++newestSave;
    store.update({ settings: next });
    setLocale(next.locale);
    const storeIt = async () => invoke("set_config", { config: next });
    // With nothing in flight the save goes out at once.
    const storing = savePending ? savePending.then(storeIt) : storeIt();
    const settled = storing.catch(() => undefined);
    savePending = settled;
    void settled.then(() => {
      if (savePending === settled) savePending = null;
    });
    try {
      const stored = await storing;
      if (save !== newestSave) return;
      store.update({ settings: stored });
      setLocale(stored.locale);
    } catch (error) {
      if (save === newestSave) {
        store.update({ settings: previous });
        setLocale(previous?.locale);
      }
      showToast(translate("app.saveSettingFailed", { error: errorText(error) }));
    }
  }

  /** Saves the knowledge-pack recipe, normalised; nothing happens before settings are loaded. */
  function saveRagRecipe(recipe: Partial<RagSettings>): Promise<void> {
    const settings = store.get().settings;
    if (!settings) return Promise.resolve();
    const r = normalizeRagSettings(recipe);
    return saveSetting({
      ...settings,
      rag_chunk_size: r.chunkSize,
      rag_chunk_overlap: r.chunkOverlap,
      rag_chunk_strategy: r.chunkStrategy,
      rag_include_manifest: r.includeManifest,
    });
  }

  function markCleanupSeen(): Promise<void> {
    const settings = store.get().settings;
    if (!settings || settings.cleanup_seen) return Promise.resolve();
    return saveSetting({ ...settings, cleanup_seen: true });
  }

  function setMode(mode: string): Promise<void> {
    const settings = store.get().settings;
    if (!settings) return Promise.resolve();
    return saveSetting({ ...settings, llm_mode: mode });
  }

  function openSettings(highlight: string | null = null) {
    if (store.get().status !== "ready") return;
    store.update({ highlight, view: "diagnostics" });
    record("view_opened", { view: "settings" });
  }

  function closeSettings() {
    if (store.get().status !== "ready") return;
    store.update({ view: "main", highlight: null });
  }

  /** The header's settings button: closes the settings view when open, else opens it. */
  function toggleSettings() {
    if (store.get().view === "diagnostics") closeSettings();
    else openSettings(null);
  }

  function openAbout() {
    if (store.get().status === "ready") store.update({ view: "about" });
  }

  function closeAbout() {
    if (store.get().status === "ready") store.update({ view: "diagnostics" });
  }

  /** The metrics switch of the settings view. */
  async function setUsageConsent(granted: boolean): Promise<void> {
    await metrics.setConsent(granted);
    store.update({ telemetryEnabled: granted });
    if (granted) metrics.recordAppOpen();
  }

  async function acceptPrivacyNotice(metricsOptIn: boolean): Promise<void> {
    await metrics.setConsent(metricsOptIn);
    store.update({ telemetryEnabled: metricsOptIn });
    try {
      env.storage()?.setItem(PRIVACY_ACCEPTED_KEY, "1");
    } catch {
      // Not remembered: the notice comes back at the next start.
    }
    store.update({ privacyAccepted: true });
    metrics.recordAppOpen();
    await checkEnvironment(false);
  }

  /** Who takes the batch events: the batch controller unless replaced (tests put their own). */
  function setBatchEventHandlers(handlers: BatchEventHandlers | null) {
    batchHandlers = handlers;
  }

  /** Start-up: subscribes to the page's events and runs the first check. Returns the teardown. */
  function start(): UnlistenFn {
    const release = listenWhileAlive([
      () =>
        listen("provision:progress", ({ payload }) =>
          store.update({
            provisioning: {
              step: payload.step,
              message: payload.message,
              pct: payload.pct,
              detail: payload.detail ?? undefined,
            },
          }),
        ),
      () =>
        listen("convert:progress", ({ payload }) => {
          if (payload?.type !== "progress") return;
          store.update({ stage: typeof payload.stage === "string" ? payload.stage : "converting" });
        }),
      () => listen("batch:file-status", ({ payload }) => batchHandlers?.fileStatus(payload)),
      () => listen("batch:done", ({ payload }) => batchHandlers?.done(payload)),
    ]);

    const accepted = readPrivacyAccepted();
    store.update({
      telemetryEnabled: metrics.consent() === "granted",
      privacyAccepted: accepted,
      mounted: true,
    });
    if (accepted) {
      metrics.recordAppOpen();
      void checkEnvironment(false);
    } else {
      setLocale(env.browserLanguage().toLowerCase().startsWith("zh") ? "zh-CN" : "en");
    }
    return () => {
      release();
      if (toastTimer !== null) env.clearTimeout(toastTimer);
    };
  }

  return {
    start,
    batch,
    checkEnvironment,
    beginProvisioning,
    loadHealthAndConfig,
    saveSetting,
    saveRagRecipe,
    markCleanupSeen,
    setMode,
    showToast,
    dismissToast,
    openSettings,
    closeSettings,
    toggleSettings,
    openAbout,
    closeAbout,
    setUsageConsent,
    acceptPrivacyNotice,
    setBatchEventHandlers,
    ...createIntake(store, env, (start) => void batch.startBatchRun(start)),
    ...createResultActions(store, env, markCleanupSeen),
  };
}
