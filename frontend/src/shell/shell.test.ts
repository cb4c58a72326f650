import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { getLocale, setLocale } from "../i18n";
import { QUEUE_KEY, UsageMetrics, type UsageEvent } from "../metrics/usage";
import {
  shellRecordingUsage,
  testMetricsEnvironment,
  testShellEnvironment,
} from "../testing/environment";
import { FakeBridge, deferred } from "../testing/fakeBridge";
import { appConfig, healthyReport, readyBridge } from "../testing/fixtures";
import { PageStore } from "./pageState";
import { createShell, PRIVACY_ACCEPTED_KEY, TOAST_FADE_MS, TOAST_MS } from "./shell";

let bridge: FakeBridge;
let store: PageStore;
let now: number;

const shellWithMetrics = () => shellRecordingUsage(store, () => now);

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

beforeEach(() => {
  window.localStorage.clear();
  setLocale("zh-CN");
  bridge = readyBridge().install();
  store = new PageStore();
  now = 1_000_000;
});

afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
});

describe("saving a setting", () => {
  it("applies the record at once and adopts the stored reply", async () => {
    const shell = createShell(store, testShellEnvironment());
    store.update({ settings: appConfig({ locale: "zh-CN" }) });
    const reply = deferred<ReturnType<typeof appConfig>>();
    bridge.on("set_config", () => reply.promise);
    const saving = shell.saveSetting(appConfig({ locale: "en", llm_mode: "local" }));
    expect(store.get().settings?.llm_mode).toBe("local");
    expect(getLocale()).toBe("en");
    reply.resolve(appConfig({ locale: "en", llm_mode: "local", api_key_configured: true }));
    await saving;
    expect(store.get().settings?.api_key_configured).toBe(true);
  });

  it("restores the settings and the language when the store refuses, and says why", async () => {
    const shell = createShell(store, testShellEnvironment());
    const previous = appConfig({ locale: "en" });
    store.update({ settings: previous });
    setLocale("en");
    bridge.fail("set_config", "Cannot write config: disk full");
    const saving = shell.saveSetting(appConfig({ locale: "zh-CN" }));
    expect(getLocale()).toBe("zh-CN");
    await saving;
    expect(store.get().settings).toBe(previous);
    expect(getLocale()).toBe("en");
    expect(store.get().toast).toEqual({
      text: "Could not save setting: Cannot write config: disk full",
      visible: true,
    });
  });

  it("falls back to Chinese when no settings were loaded before a failed save", async () => {
    const shell = createShell(store, testShellEnvironment());
    bridge.fail("set_config", "nope");
    await shell.saveSetting(appConfig({ locale: "en" }));
    expect(store.get().settings).toBeNull();
    expect(getLocale()).toBe("zh-CN");
    // Said in the language the page went back to.
    expect(store.get().toast?.text).toBe("无法保存设置。详细信息：nope");
  });

  it("stores overlapping saves in order and keeps changes made while one was in flight", async () => {
    const shell = createShell(store, testShellEnvironment());
    store.update({ settings: appConfig() });
    const first = deferred<ReturnType<typeof appConfig>>();
    const second = deferred<ReturnType<typeof appConfig>>();
    const third = deferred<ReturnType<typeof appConfig>>();
    const replies = [first, second, third];
    bridge.on("set_config", () => replies.shift()!.promise);
    const a = shell.saveSetting({ ...store.get().settings!, cleanup_model: "qwen" });
    const b = shell.saveSetting({ ...store.get().settings!, llm_conversion: true });
    await flush();
    // The second save waits for the first to be stored.
    expect(bridge.argsOf("set_config")).toHaveLength(1);
    first.resolve(appConfig({ cleanup_model: "qwen" }));
    await a;
    // The first reply does not take back the change made after it.
    expect(store.get().settings).toMatchObject({ cleanup_model: "qwen", llm_conversion: true });
    const c = shell.saveSetting({ ...store.get().settings!, conversion_model: "llama" });
    await flush();
    expect(bridge.argsOf("set_config")).toHaveLength(2);
    second.resolve(appConfig({ cleanup_model: "qwen", llm_conversion: true }));
    await b;
    const newest = { cleanup_model: "qwen", llm_conversion: true, conversion_model: "llama" };
    expect(bridge.argsOf("set_config")[2].config).toMatchObject(newest);
    third.resolve(appConfig(newest));
    await c;
    expect(store.get().settings).toMatchObject(newest);
  });

  it("rolls back only when the newest save is refused", async () => {
    const shell = createShell(store, testShellEnvironment());
    store.update({ settings: appConfig({ llm_mode: "off" }) });
    const second = deferred<ReturnType<typeof appConfig>>();
    const replies = [
      () => Promise.reject("disk full"),
      () => second.promise,
      () => Promise.reject("disk full"),
    ];
    bridge.on("set_config", () => replies.shift()!());
    const a = shell.saveSetting(appConfig({ llm_mode: "local" }));
    const b = shell.saveSetting(appConfig({ llm_mode: "api" }));
    await a;
    // The older refusal is told, but the newer change, still being stored, stays shown.
    expect(store.get().toast?.text).toBe("Could not save setting: disk full");
    expect(store.get().settings?.llm_mode).toBe("api");
    second.resolve(appConfig({ llm_mode: "api" }));
    await b;
    await shell.saveSetting(appConfig({ llm_mode: "local" }));
    expect(store.get().settings?.llm_mode).toBe("api");
  });

  it("saves the knowledge-pack recipe normalised, and nothing without settings", async () => {
    const shell = createShell(store, testShellEnvironment());
    await shell.saveRagRecipe({ chunkSize: 800 });
    expect(bridge.commands()).toEqual([]);
    store.update({ settings: appConfig() });
    await shell.saveRagRecipe({ chunkSize: 800, chunkOverlap: 500, chunkStrategy: "headings" });
    expect(bridge.argsOf("set_config")[0].config).toMatchObject({
      rag_chunk_size: 800,
      rag_chunk_overlap: 400,
      rag_chunk_strategy: "headings",
      rag_include_manifest: true,
    });
    await shell.markCleanupSeen();
    await shell.markCleanupSeen();
    expect(bridge.argsOf("set_config").map((a) => a.config.cleanup_seen)).toEqual([false, true]);
  });
});

describe("loading the health report and the settings", () => {
  it("asks for the settings without waiting for the health check's answer", async () => {
    const shell = createShell(store, testShellEnvironment());
    const health = deferred<typeof healthyReport>();
    bridge.on("run_health_check", () => health.promise);
    bridge.reply("get_config", appConfig({ output_profile: "rag" }));
    const loading = shell.checkEnvironment(false);
    await flush();
    expect(bridge.commands()).toEqual(["get_provision_status", "run_health_check", "get_config"]);
    expect(store.get()).toMatchObject({ status: "health-checking", health: null, settings: null });
    health.resolve(healthyReport);
    await loading;
    expect(store.get()).toMatchObject({ status: "ready", health: healthyReport });
    expect(store.get().settings?.output_profile).toBe("rag");
  });

  it.each([
    {
      case: "the health check fails after the settings arrived",
      health: () => Promise.reject("Sidecar exited unexpectedly. Restart the app."),
      config: () => Promise.resolve(appConfig()),
      text: "Sidecar exited unexpectedly. Restart the app.",
      repair: false,
    },
    {
      case: "both fail",
      health: () => Promise.reject("Python environment not found. Click Repair to reinstall."),
      config: () => Promise.reject("settings unreadable"),
      text: "Python environment not found. Click Repair to reinstall.",
      repair: true,
    },
    {
      case: "only the settings fail",
      health: () => Promise.resolve(healthyReport),
      config: () => Promise.reject("settings unreadable"),
      text: "settings unreadable",
      repair: false,
    },
  ])("shows the health check's failure before the settings' when $case", async (c) => {
    const shell = createShell(store, testShellEnvironment());
    bridge.on("run_health_check", c.health);
    bridge.on("get_config", c.config);
    await shell.checkEnvironment(false);
    expect(store.get()).toMatchObject({
      status: "error",
      errorText: c.text,
      errorAction: "Restart",
      errorOffersRepair: c.repair,
      settings: null,
    });
  });
});

describe("toast", () => {
  it("stays 6 seconds from its own appearance and fades out", () => {
    vi.useFakeTimers();
    const shell = createShell(store, testShellEnvironment());
    shell.showToast("first");
    vi.advanceTimersByTime(4000);
    shell.showToast("second");
    vi.advanceTimersByTime(TOAST_MS - 1);
    expect(store.get().toast).toEqual({ text: "second", visible: true });
    vi.advanceTimersByTime(1);
    expect(store.get().toast).toEqual({ text: "second", visible: false });
    vi.advanceTimersByTime(TOAST_FADE_MS);
    expect(store.get().toast).toBeNull();
  });

  it("goes at once when dismissed", () => {
    vi.useFakeTimers();
    const shell = createShell(store, testShellEnvironment());
    shell.showToast("text");
    shell.dismissToast();
    expect(store.get().toast?.visible).toBe(false);
    vi.advanceTimersByTime(TOAST_FADE_MS);
    expect(store.get().toast).toBeNull();
  });
});

describe("events", () => {
  it("follow provisioning and conversion progress, ignoring other conversion messages", async () => {
    window.localStorage.setItem(PRIVACY_ACCEPTED_KEY, "0");
    const shell = createShell(store, testShellEnvironment());
    const stop = shell.start();
    await flush();
    expect(bridge.listenedEvents().sort()).toEqual([
      "batch:done",
      "batch:file-status",
      "convert:progress",
      "provision:progress",
    ]);
    const detail = { label: "uv", received: 1, total: 2, speed: 3 };
    bridge.emit("provision:progress", { step: "downloading_uv", message: "m", pct: 0.2, detail });
    expect(store.get().provisioning).toEqual({
      step: "downloading_uv",
      message: "m",
      pct: 0.2,
      detail,
    });
    bridge.emit("convert:progress", { type: "progress", id: "7", stage: "ocr-page" });
    expect(store.get().stage).toBe("ocr-page");
    bridge.emit("convert:progress", { type: "log", id: "7", stage: "extracting" });
    expect(store.get().stage).toBe("ocr-page");
    bridge.emit("convert:progress", { type: "progress", id: "7" });
    expect(store.get().stage).toBe("converting");

    const seen: string[] = [];
    shell.setBatchEventHandlers({
      fileStatus: (p) => seen.push(`status ${p.id}`),
      done: (p) => seen.push(`done ${p.done}`),
    });
    bridge.emit("batch:file-status", { id: "3-1", status: "running" });
    bridge.emit("batch:done", {
      done: 1,
      failed: 0,
      cancelled: 0,
      items: [],
      cleanup_applied: false,
      cleanup_changes: 0,
    });
    expect(seen).toEqual(["status 3-1", "done 1"]);

    stop();
    expect(bridge.listenedEvents()).toEqual([]);
    expect(bridge.callbackCount).toBe(0);
  });

  it("releases subscriptions that complete after the page went away", async () => {
    const shell = createShell(store, testShellEnvironment());
    const stop = shell.start();
    stop();
    await flush();
    expect(bridge.listenedEvents()).toEqual([]);
    expect(bridge.callbackCount).toBe(0);
  });
});

describe("usage events of the shell", () => {
  it("records provisioning with its duration and the loaded environment", async () => {
    const { shell, recorded } = shellWithMetrics();
    bridge.reply("get_provision_status", { state: "not_provisioned" });
    bridge.on("start_provision", async () => {
      now += 42_000;
      return null;
    });
    await shell.checkEnvironment(false);
    expect(recorded()).toEqual([
      ["provision_started", { forced: false }],
      ["provision_completed", { durationBucket: "30-119s" }],
      ["health_check_completed", {}],
    ]);
    expect(store.get().status).toBe("ready");
  });

  it("records a failed provisioning and shows Retry", async () => {
    const { shell, recorded } = shellWithMetrics();
    bridge.fail("start_provision", "Could not create environment.");
    // A page that has not started yet says so in its language, as does the start of set-up.
    expect(store.get().provisioning.message).toBe("正在启动…");
    const checking = shell.checkEnvironment(true);
    await flush();
    expect(store.get().provisioning.message).toBe("正在准备…");
    await checking;
    expect(recorded()).toEqual([
      ["provision_started", { forced: true }],
      ["provision_failed", { durationBucket: "<5s" }],
    ]);
    expect(store.get()).toMatchObject({
      status: "error",
      errorText: "Could not create environment.",
      errorAction: "Retry",
    });
  });

  it("records the settings view's opening, and the view changes only while ready", async () => {
    const { shell, recorded } = shellWithMetrics();
    shell.openSettings("pdf");
    expect(store.get().view).toBe("main");
    await shell.checkEnvironment(false);
    shell.openSettings("pdf");
    expect(store.get()).toMatchObject({ view: "diagnostics", highlight: "pdf" });
    shell.openAbout();
    expect(store.get().view).toBe("about");
    shell.closeAbout();
    expect(store.get().view).toBe("diagnostics");
    shell.toggleSettings();
    expect(store.get()).toMatchObject({ view: "main", highlight: null });
    expect(recorded().filter(([name]) => name === "view_opened")).toEqual([
      ["view_opened", { view: "settings" }],
    ]);
  });

  it("resets the output set-up and the remembered batch choices from loaded settings", async () => {
    const shell = createShell(store, testShellEnvironment());
    bridge.reply(
      "get_config",
      appConfig({ output_rule: "fixed_folder", output_folder: "/out", output_profile: "rag" }),
    );
    await shell.checkEnvironment(false);
    expect(store.get().outputSetup).toMatchObject({
      outputFolder: "/out",
      outputRule: "fixed_folder",
      method: "none",
    });
    expect(store.get().batchSettings).toMatchObject({
      outputRule: "fixed_folder",
      outputProfile: "rag",
    });
    expect(store.get().health).toEqual(healthyReport);
  });

  it("switching metrics on in the settings records the app open", async () => {
    window.localStorage.setItem("quibex-telemetry-consent-v1", "denied");
    const t = testMetricsEnvironment({ online: () => false });
    const shell = createShell(store, testShellEnvironment(new UsageMetrics(t.env)));
    await shell.setUsageConsent(true);
    expect(store.get().telemetryEnabled).toBe(true);
    const names = (JSON.parse(window.localStorage.getItem(QUEUE_KEY)!) as UsageEvent[]).map(
      (e) => e.name,
    );
    expect(names).toEqual(["consent_granted", "app_first_open", "app_open"]);
    await shell.setUsageConsent(false);
    expect(store.get().telemetryEnabled).toBe(false);
    expect(window.localStorage.getItem(QUEUE_KEY)).toBeNull();
  });
});
