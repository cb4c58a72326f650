import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AppConfig, CapabilitiesReport } from "../bridge";
import { setLocale } from "../i18n";
import { FakeBridge, deferred } from "../testing/fakeBridge";
import { appConfig, legalDocuments } from "../testing/fixtures";
import {
  createDiagnosticsActions,
  createProviderActions,
  loadLegalDocuments,
  pickOutputFolder,
  type LegalDocumentsState,
} from "./settingsActions";

const capabilities: CapabilitiesReport = {
  runtime: {
    python_version: "3.12.8",
    sidecar_version: "0.2.1-dev",
    markitdown_version: "0.1.1",
    venv_path: "/venv",
  },
  formats: [],
  optional: {},
} as unknown as CapabilitiesReport;

let bridge: FakeBridge;

beforeEach(() => {
  setLocale("en");
  bridge = new FakeBridge().install();
});

afterEach(() => bridge.uninstall());

describe("diagnostics actions", () => {
  it("opens with the capabilities and both engines, then follows the installation's progress until closed", async () => {
    const ocr = deferred<{ status: string; error: null }>();
    bridge
      .reply("get_capabilities", capabilities)
      .on("optional_engine_status", ({ engine }) =>
        engine === "ocr" ? ocr.promise : { status: "installed", error: null },
      );
    const loaded = vi.fn();
    const actions = createDiagnosticsActions(loaded);
    expect(actions.state.get().loading).toBe(true);
    const close = actions.open();

    await vi.waitFor(() => expect(actions.state.get().loading).toBe(false));
    expect(actions.state.get().capabilities).toEqual(capabilities);
    expect(loaded).toHaveBeenCalledTimes(1);
    // Nothing is listened to before both engine states are known.
    expect(bridge.listenedEvents()).toEqual([]);

    ocr.resolve({ status: "not_installed", error: null });
    await vi.waitFor(() => expect(bridge.listenedEvents()).toEqual(["engine:install-progress"]));
    expect(actions.state.get().engines).toEqual({
      ocr: { status: "not_installed", error: null },
      audio: { status: "installed", error: null },
    });

    bridge.emit("engine:install-progress", {
      engine: "ocr",
      step: "downloading",
      message: "Fetching",
      pct: 10,
    });
    expect(actions.state.get().installMessage).toBe("Fetching");
    bridge.emit("engine:install-progress", {
      engine: "ocr",
      step: "installed",
      message: "Done",
      pct: 100,
    });
    expect(actions.state.get().engines.ocr).toEqual({ status: "installed", error: null });

    close();
    expect(bridge.listenedEvents()).toEqual([]);
  });

  it("closed before the engine states arrive, it never listens", async () => {
    const status = deferred<{ status: string; error: null }>();
    bridge
      .reply("get_capabilities", capabilities)
      .on("optional_engine_status", () => status.promise);
    const actions = createDiagnosticsActions();
    actions.open()();
    status.resolve({ status: "installed", error: null });
    await vi.waitFor(() => expect(actions.state.get().loading).toBe(false));
    await Promise.resolve();
    expect(bridge.listenedEvents()).toEqual([]);
    expect(actions.state.get().engines.ocr.status).toBe("not_installed");
  });

  it("a refused engine state counts as not installed", async () => {
    bridge.reply("get_capabilities", capabilities).fail("optional_engine_status", "gone");
    const actions = createDiagnosticsActions();
    const close = actions.open();
    await vi.waitFor(() => expect(bridge.listenedEvents()).toHaveLength(1));
    expect(actions.state.get().engines.audio).toEqual({ status: "not_installed", error: null });
    close();
  });

  it("a failed load keeps its text, ends loading and still reports the load", async () => {
    bridge.fail("get_capabilities", "Sidecar is not running");
    const loaded = vi.fn();
    const actions = createDiagnosticsActions(loaded);
    await actions.loadCapabilities();
    expect(actions.state.get()).toMatchObject({
      capabilities: null,
      loading: false,
      loadError: "Sidecar is not running",
    });
    expect(loaded).toHaveBeenCalledTimes(1);
  });

  it.each([
    ["works", null, { status: "installed", error: null }, 1],
    ["is refused", "No space left", { status: "failed", error: "No space left" }, 0],
  ] as const)(
    "an installation that %s ends in its state and reloads the capabilities only after success",
    async (_, failure, endState, reloads) => {
      const install = deferred<null>();
      bridge.reply("get_capabilities", capabilities).on("install_engine", () => install.promise);
      const actions = createDiagnosticsActions();
      const running = actions.installEngine("audio");
      expect(actions.state.get()).toMatchObject({
        installing: "audio",
        installMessage: "Starting installation…",
      });
      expect(actions.state.get().engines.audio.status).toBe("installing");
      if (failure) install.reject(failure);
      else install.resolve(null);
      await running;
      expect(actions.state.get().engines.audio).toEqual(endState);
      expect(actions.state.get()).toMatchObject({ installing: null, installMessage: "" });
      await new Promise((resolve) => setTimeout(resolve, 0));
      expect(bridge.commands().filter((c) => c === "get_capabilities")).toHaveLength(reloads);
    },
  );
});

describe("provider actions", () => {
  let record: AppConfig;
  let saves: Partial<AppConfig>[];
  const save = async (patch: Partial<AppConfig>) => {
    saves.push(patch);
    record = { ...record, ...patch };
  };
  const start = (patch: Partial<AppConfig>) => {
    record = appConfig(patch);
    saves = [];
    return createProviderActions(record, save, () => record);
  };

  it("starts its fields from the record", () => {
    const actions = start({ llm_mode: "api", api_type: "anthropic", cleanup_model: "m1" });
    expect(actions.state.get()).toMatchObject({
      serverUrl: "http://127.0.0.1:11434",
      apiType: "anthropic",
      baseUrl: "https://api.openai.com/v1",
      apiKey: "",
      cleanupModel: "m1",
      conversionModel: "",
      check: null,
      checking: false,
    });
  });

  it("checks a local server after saving the address typed", async () => {
    bridge.reply("check_provider", { reachable: true, usable: true, detail: "ok", models: [] });
    const actions = start({ llm_mode: "local" });
    actions.edit("serverUrl", "http://127.0.0.1:9999");
    const checking = actions.checkProvider();
    expect(actions.state.get().checking).toBe(true);
    await checking;
    expect(saves).toEqual([{ local_base_url: "http://127.0.0.1:9999" }]);
    expect(bridge.argsOf("check_provider")).toEqual([
      { provider: "local", baseUrl: "http://127.0.0.1:9999", key: "" },
    ]);
    expect(actions.state.get()).toMatchObject({ checking: false, check: { usable: true } });
  });

  it.each([
    ["a new key, accepted", "sk-new", null, true, ""],
    ["a new key, refused", "sk-new", "401 Unauthorized", true, "sk-new"],
    ["no key: the stored one is used", "", null, false, ""],
    ["only spaces: the stored one is used and the field keeps them", "  ", null, false, "  "],
  ] as const)("checks the hosted API with %s", async (_, key, refusal, configured, keyLeft) => {
    bridge.on("check_provider", () => {
      if (refusal) throw refusal;
      return { reachable: true, usable: true, detail: "ok", models: ["m"] };
    });
    const actions = start({ llm_mode: "api" });
    actions.edit("apiKey", key);
    actions.edit("baseUrl", "https://llm.test/v1");
    await actions.checkProvider();
    expect(saves).toEqual([
      {
        api_type: "openai_compat",
        api_base_url: "https://llm.test/v1",
        api_key: key,
        api_key_configured: configured,
      },
    ]);
    expect(bridge.argsOf("check_provider")).toEqual([
      { provider: "api_openai_compat", baseUrl: "https://llm.test/v1", key },
    ]);
    expect(actions.state.get().apiKey).toBe(keyLeft);
    expect(actions.state.get().check).toMatchObject(
      refusal ? { usable: false, reachable: false, detail: refusal } : { usable: true },
    );
  });

  it("checks nothing with the mode off", async () => {
    const actions = start({ llm_mode: "off" });
    await actions.checkProvider();
    expect(saves).toEqual([]);
    expect(bridge.commands()).toEqual([]);
  });

  it("removes the stored key first, and saves nothing when that is refused", async () => {
    const actions = start({ llm_mode: "api", api_key_configured: true });
    bridge.fail("clear_api_key", "Keyring locked");
    await actions.removeSavedKey();
    expect(saves).toEqual([]);
    expect(actions.state.get().check).toMatchObject({ usable: false, detail: "Keyring locked" });

    bridge.reply("clear_api_key", appConfig());
    actions.edit("apiKey", "typed");
    await actions.removeSavedKey();
    expect(saves).toEqual([{ api_key: "", api_key_configured: false }]);
    expect(actions.state.get()).toMatchObject({ apiKey: "", check: null });
  });

  it("each choice saves at once; the mode and the API type drop the last check", async () => {
    bridge.reply("check_provider", { reachable: true, usable: true, detail: "ok", models: [] });
    const actions = start({ llm_mode: "local" });
    await actions.checkProvider();
    saves = [];
    actions.chooseCleanupModel("llama");
    actions.chooseConversionModel("llava");
    expect(actions.state.get()).toMatchObject({
      cleanupModel: "llama",
      conversionModel: "llava",
      check: { usable: true },
    });
    actions.chooseApiType("anthropic");
    expect(actions.state.get()).toMatchObject({ apiType: "anthropic", check: null });
    await actions.checkProvider();
    actions.chooseMode("api");
    expect(actions.state.get().check).toBeNull();
    expect(saves).toEqual([
      { cleanup_model: "llama" },
      { conversion_model: "llava" },
      { api_type: "anthropic" },
      { local_base_url: "http://127.0.0.1:11434" },
      { llm_mode: "api" },
    ]);
  });
});

describe("the output folder", () => {
  it.each([
    ["a chosen folder is saved", "/out", [{ output_folder: "/out" }], []],
    ["a cancelled dialog saves nothing", null, [], []],
    ["a refused dialog shows its text", "refused", [], ["No display"]],
  ] as const)("%s", async (_, reply, saved, toasts) => {
    if (reply === "refused") bridge.fail("pick_folder", "No display");
    else bridge.reply("pick_folder", reply);
    const save = vi.fn();
    const toast = vi.fn();
    await pickOutputFolder(save, toast);
    expect(save.mock.calls.map(([patch]) => patch)).toEqual(saved);
    expect(toast.mock.calls.map(([text]) => text)).toEqual(toasts);
  });
});

describe("the legal documents", () => {
  it.each([
    ["load", true, { state: "loaded", docs: legalDocuments }],
    ["fail", false, { state: "failed" }],
  ] as const)("report loading, then that they %s", async (_, works, last) => {
    if (works) bridge.reply("get_legal_documents", legalDocuments);
    else bridge.fail("get_legal_documents", "missing");
    const states: LegalDocumentsState[] = [];
    loadLegalDocuments((s) => states.push(s));
    await vi.waitFor(() => expect(states).toHaveLength(2));
    expect(states).toEqual([{ state: "loading" }, last]);
  });

  it.each([true, false])("report nothing after the cancel (reply works: %s)", async (works) => {
    const reply = deferred<typeof legalDocuments>();
    bridge.on("get_legal_documents", () => reply.promise);
    const states: LegalDocumentsState[] = [];
    const cancel = loadLegalDocuments((s) => states.push(s));
    cancel();
    if (works) reply.resolve(legalDocuments);
    else reply.reject("missing");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(states).toEqual([{ state: "loading" }]);
  });
});
