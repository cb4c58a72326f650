import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { useSyncExternalStore } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type {
  AppConfig,
  CapabilitiesReport,
  FormatEntry,
  OptionalEngineState,
  ProviderCheckResult,
} from "../bridge";
import { setLocale } from "../i18n";
import { formatUtcDate } from "../knowledge/text";
import { Header } from "../shell/Header";
import { PageStore } from "../shell/pageState";
import { createShell, type Shell } from "../shell/shell";
import { testShellEnvironment } from "../testing/environment";
import { FakeBridge, deferred } from "../testing/fakeBridge";
import { appConfig, healthyReport, readyBridge } from "../testing/fixtures";
import { HIGHLIGHT_DELAY_MS, SettingsView } from "./SettingsView";

let bridge: FakeBridge;
let store: PageStore;
let shell: Shell;
/** The key the fake native side keeps in its credential store. */
let storedKey: string;

function format(key: string, patch: Partial<FormatEntry> = {}): FormatEntry {
  return {
    key,
    label: key.toUpperCase(),
    extensions: [key],
    module: null,
    module_version: null,
    converter: null,
    status: "available",
    error: null,
    note: null,
    ...patch,
  };
}

const capabilities: CapabilitiesReport = {
  runtime: {
    python_version: "3.12.8",
    sidecar_version: "0.2.1-dev",
    markitdown_version: "0.1.1",
    venv_path: "/home/u/.local/share/com.wexo.quibex/venv",
  },
  formats: [
    format("pdf", { module: "pdfminer.six", module_version: "20240706" }),
    format("docx", { extensions: ["docx", "doc"] }),
    format("xls", { status: "missing" }),
    format("epub", { status: "broken" }),
    format("pptx", { status: "broken", error: "No module named pptx" }),
    format("audio", { status: "coming_later", note: "Needs the audio engine" }),
    format("odd", { status: "unknown", note: "Odd note" }),
  ],
  optional: {
    ocr: { status: "missing", engine: "RapidOCR", size_hint: "~70 MB", note: "Reads scans" },
    audio: { status: "missing", engine: "faster-whisper", size_hint: "~200 MB", note: "Hears" },
  },
};

/** The settings part of the page root: the header and the settings view while it is open. */
function Page() {
  const page = useSyncExternalStore(store.subscribe, store.get);
  return (
    <>
      <Header page={page} shell={shell} />
      {page.view === "diagnostics" && page.settings ? (
        <SettingsView page={page} shell={shell} />
      ) : (
        <p>{page.view}</p>
      )}
    </>
  );
}

function open(settings: Partial<AppConfig> = {}, highlight: string | null = null) {
  storedKey = settings.api_key_configured ? "sk-stored" : "";
  store.update({
    status: "ready",
    view: "diagnostics",
    highlight,
    health: healthyReport,
    settings: appConfig({ locale: "en", ...settings }),
  });
  return render(<Page />);
}

/** The settings records sent to the native side, in order. */
const saved = () => bridge.argsOf("set_config").map((a) => a.config);
/** A section of the view by its heading (cheaper than a role query over the whole view). */
function region(name: string): HTMLElement {
  const found = [...document.querySelectorAll<HTMLElement>("section.settings-section")].find(
    (section) => section.querySelector("h3")?.textContent === name,
  );
  if (!found) throw new Error(`no section ${name}`);
  return found;
}
const provider = () => region("LLM provider");
const output = () => region("Output");

beforeEach(() => {
  window.localStorage.clear();
  setLocale("en");
  bridge = readyBridge()
    .install()
    .reply("get_capabilities", capabilities)
    .reply("optional_engine_status", { status: "", error: null })
    .reply("pick_folder", null)
    // Like the native side: a non-blank key goes to the credential store, never into a reply.
    .on("set_config", ({ config }) => {
      if (config.api_key.trim()) storedKey = config.api_key.trim();
      return { ...config, api_key: "", api_key_configured: storedKey !== "" };
    })
    .on("clear_api_key", () => {
      storedKey = "";
      return { ...store.get().settings!, api_key: "", api_key_configured: false };
    });
  store = new PageStore();
  shell = createShell(store, testShellEnvironment());
});

afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

describe("the API key", () => {
  it("is stored with the check, leaves the field after a good check and never reaches storage", async () => {
    bridge.on("check_provider", async () => ({
      reachable: true,
      detail: "Connected — 2 models available.",
      models: ["gpt-4o", "gpt-4o-mini"],
      usable: true,
    }));
    open({ llm_mode: "api", api_base_url: "https://llm.example/v1" });
    const key = within(provider()).getByLabelText("API Key") as HTMLInputElement;
    expect(key.type).toBe("password");
    expect(key.placeholder).toBe("Paste your key here");
    fireEvent.change(key, { target: { value: " sk-new " } });
    await act(async () =>
      fireEvent.click(within(provider()).getByRole("button", { name: "Test" })),
    );

    expect(saved()).toEqual([
      expect.objectContaining({
        api_type: "openai_compat",
        api_base_url: "https://llm.example/v1",
        api_key: " sk-new ",
        api_key_configured: true,
      }),
    ]);
    expect(bridge.argsOf("check_provider")).toEqual([
      { provider: "api_openai_compat", baseUrl: "https://llm.example/v1", key: " sk-new " },
    ]);
    expect(bridge.commands().filter((c) => c !== "get_capabilities")).toEqual([
      "optional_engine_status",
      "optional_engine_status",
      "set_config",
      "check_provider",
    ]);
    expect(key.value).toBe("");
    expect(key.placeholder).toBe("Saved securely — enter a new key to replace it");
    expect(
      within(provider()).getByText(
        "Saved in your operating system credential store; the key is never written to Quibex settings.",
      ),
    ).toBeTruthy();
    expect(within(provider()).getByText("Connected — 2 models available.")).toBeTruthy();
    expect(store.get().settings?.api_key).toBe("");
    expect(JSON.stringify({ ...window.localStorage })).not.toContain("sk-new");
  });

  it.each([true, false])(
    "with an empty field checks with the stored key and keeps the saved flag %s",
    async (configured) => {
      bridge.reply("check_provider", { reachable: true, detail: "ok", usable: true });
      open({ llm_mode: "api", api_key_configured: configured });
      await act(async () =>
        fireEvent.click(within(provider()).getByRole("button", { name: "Test" })),
      );
      expect(saved().map((c) => [c.api_key, c.api_key_configured])).toEqual([["", configured]]);
      expect(bridge.argsOf("check_provider")[0].key).toBe("");
    },
  );

  it("stays in the field when the check is refused, and the refusal shows in red", async () => {
    bridge.fail("check_provider", "Provider check response missing 'result'.");
    open({ llm_mode: "api" });
    const key = within(provider()).getByLabelText("API Key") as HTMLInputElement;
    fireEvent.change(key, { target: { value: "sk-typed" } });
    await act(async () =>
      fireEvent.click(within(provider()).getByRole("button", { name: "Test" })),
    );
    expect(key.value).toBe("sk-typed");
    const line = within(provider()).getByText("Provider check response missing 'result'.");
    expect(line.parentElement!.querySelector(".dot")!.className).toContain("tone-bad");
  });

  it("is removed from the store first; a refusal shows and nothing is saved", async () => {
    open({ llm_mode: "api", api_key_configured: true });
    bridge.fail("clear_api_key", "Cannot access the system credential store: locked");
    await act(async () =>
      fireEvent.click(within(provider()).getByRole("button", { name: "Remove saved key" })),
    );
    expect(within(provider()).getByText(/locked$/)).toBeTruthy();
    expect(saved()).toEqual([]);

    bridge.on("clear_api_key", () => {
      storedKey = "";
      return { ...store.get().settings!, api_key_configured: false };
    });
    await act(async () =>
      fireEvent.click(within(provider()).getByRole("button", { name: "Remove saved key" })),
    );
    expect(saved().map((c) => [c.api_key, c.api_key_configured])).toEqual([["", false]]);
    expect(within(provider()).queryByText(/locked$/)).toBeNull();
    expect(within(provider()).queryByRole("button", { name: "Remove saved key" })).toBeNull();
    expect((within(provider()).getByLabelText("API Key") as HTMLInputElement).placeholder).toBe(
      "Paste your key here",
    );
  });

  it("goes to Anthropic with the base URL field's value, which is then hidden", async () => {
    bridge.reply("check_provider", { reachable: true, detail: "ok", usable: true });
    open({ llm_mode: "api", api_base_url: "https://kept.example/v1" });
    const type = within(provider()).getByLabelText("Type") as HTMLSelectElement;
    const types = () => [...type.options].map((o) => o.textContent);
    expect(types()).toEqual(["OpenAI-compatible", "Anthropic"]);
    act(() => void setLocale("zh-CN"));
    expect(types()).toEqual(["兼容 OpenAI", "Anthropic"]);
    act(() => void setLocale("en"));
    fireEvent.change(within(provider()).getByLabelText("Type"), {
      target: { value: "anthropic" },
    });
    expect(saved().at(-1)?.api_type).toBe("anthropic");
    expect(within(provider()).queryByLabelText("Base URL")).toBeNull();
    await act(async () =>
      fireEvent.click(within(provider()).getByRole("button", { name: "Test" })),
    );
    expect(bridge.argsOf("check_provider")[0]).toMatchObject({
      provider: "api_anthropic",
      baseUrl: "https://kept.example/v1",
    });
  });
});

describe("the provider check and the models", () => {
  it("checks a local server after saving its address; only the view's tabs clear the result", async () => {
    const reply = deferred<{
      reachable: boolean;
      detail: string;
      models: string[];
      usable: boolean;
    }>();
    bridge.on("check_provider", () => reply.promise);
    open({ llm_mode: "local", local_base_url: "http://127.0.0.1:11434" });
    const url = within(provider()).getByLabelText("Server URL");
    fireEvent.change(url, { target: { value: "http://127.0.0.1:1234" } });
    fireEvent.click(within(provider()).getByRole("button", { name: "Check" }));
    await waitFor(() => expect(bridge.argsOf("check_provider")).toHaveLength(1));
    const busy = within(provider()).getByRole("button", { name: "Checking…" });
    expect((busy as HTMLButtonElement).disabled).toBe(true);
    expect(saved().map((c) => c.local_base_url)).toEqual(["http://127.0.0.1:1234"]);
    expect(bridge.argsOf("check_provider")).toEqual([
      { provider: "local", baseUrl: "http://127.0.0.1:1234", key: "" },
    ]);
    await act(async () =>
      reply.resolve({
        reachable: true,
        detail: "Connected — 2 models available.",
        models: ["llama3.1:8b", "qwen"],
        usable: true,
      }),
    );
    const cleanupModel = within(provider()).getByLabelText("AI cleanup model");
    expect(
      within(cleanupModel)
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Auto — first available", "llama3.1:8b", "qwen"]);
    fireEvent.change(cleanupModel, { target: { value: "qwen" } });
    expect(saved().at(-1)?.cleanup_model).toBe("qwen");

    // The header's switch leaves the result; the view's tabs clear it and the models with it.
    const header = screen.getByRole("banner");
    await act(async () => fireEvent.click(within(header).getByRole("button", { name: "API" })));
    expect(within(provider()).getByText("Connected — 2 models available.")).toBeTruthy();
    await act(async () =>
      fireEvent.click(within(provider()).getByRole("button", { name: "Local" })),
    );
    expect(within(provider()).queryByText("Connected — 2 models available.")).toBeNull();
    expect(
      within(within(provider()).getByLabelText("AI cleanup model"))
        .getAllByRole("option")
        .map((o) => o.textContent),
    ).toEqual(["Auto — first available", "qwen"]);
  });

  // The check's fields with the sidecar's own report for them, and the Chinese answer. English
  // shows the sidecar's text in every case: composed from the fields, it is the same.
  it.each<[string, ProviderCheckResult, string]>([
    [
      "two models",
      {
        reachable: true,
        usable: true,
        models: ["llama3.1:8b", "qwen"],
        detail: "Connected — 2 models available.",
      },
      "已连接，有 2 个可用模型。",
    ],
    [
      "one model",
      { reachable: true, usable: true, models: ["qwen"], detail: "Connected — 1 model available." },
      "已连接，有 1 个可用模型。",
    ],
    [
      "no models",
      {
        reachable: true,
        usable: false,
        models: [],
        detail: "The server is reachable but lists no models.",
      },
      "The server is reachable but lists no models.",
    ],
    [
      "a refusal",
      { reachable: true, usable: false, detail: "The server at x answered HTTP 401." },
      "The server at x answered HTTP 401.",
    ],
    [
      "no server",
      { reachable: false, usable: false, detail: "Could not reach x: refused" },
      "Could not reach x: refused",
    ],
    [
      "models but not usable",
      { reachable: true, usable: false, models: ["a"], detail: "Model access denied." },
      "Model access denied.",
    ],
    [
      "usable without a list",
      { reachable: true, usable: true, detail: "Key accepted." },
      "Key accepted.",
    ],
  ])("answers a check with %s in the page's language", async (_, result, chinese) => {
    bridge.reply("check_provider", result);
    open({ llm_mode: "local" });
    await act(async () =>
      fireEvent.click(within(provider()).getByRole("button", { name: "Check" })),
    );
    const section = provider();
    const answer = () => section.querySelector(".check-result")!.textContent;
    expect(answer()).toBe(result.detail);
    act(() => void setLocale("zh-CN"));
    expect(answer()).toBe(chinese);
  });

  it("offers no stored conversion model that is not among the options, and shows no choice", () => {
    open({
      llm_mode: "local",
      llm_conversion: true,
      cleanup_model: "small",
      conversion_model: "vision-xl",
    });
    const select = within(provider()).getByLabelText("Conversion model") as HTMLSelectElement;
    const offered = [...select.options].filter((o) => !o.hidden).map((o) => o.value);
    expect(offered).toEqual(["", "small"]);
    expect(select.selectedOptions[0].textContent).toBe("");
    expect(select.selectedOptions[0].hidden).toBe(true);
  });

  it("shows nothing to choose with the mode off", () => {
    open({ llm_mode: "off" });
    expect(
      within(provider()).getByText(
        "No intelligence features active. Conversions use MarkItDown only.",
      ),
    ).toBeTruthy();
    expect(within(provider()).queryByLabelText("AI cleanup model")).toBeNull();
  });
});

describe("each control", () => {
  const section = (name: string) => () => region(name);
  it.each<[string, () => HTMLElement, string, Partial<AppConfig>, Partial<AppConfig>]>([
    ["English", section("Language"), "English", { locale: "zh-CN" }, { locale: "en" }],
    ["中文", section("Language"), "中文", {}, { locale: "zh-CN" }],
    ["One folder", output, "One folder", {}, { output_rule: "fixed_folder" }],
    ["lowercase", output, "lowercase", {}, { naming_case: "lower" }],
    [
      "the folder switch",
      output,
      "Open the output folder when a batch finishes",
      {},
      { open_after_convert: true },
    ],
    [
      "the image switch",
      provider,
      "LLM image description during conversion",
      { llm_mode: "api" },
      { llm_conversion: true },
    ],
    [
      "Clear",
      output,
      "Clear",
      { output_rule: "fixed_folder", output_folder: "/o" },
      { output_folder: "" },
    ],
  ])("%s saves its key and keeps the rest", async (_, where, name, initial, change) => {
    open(initial);
    const before = store.get().settings!;
    const scope = within(where());
    const control = scope.queryByRole("switch", { name }) ?? scope.getByRole("button", { name });
    await act(async () => fireEvent.click(control));
    expect(saved()).toEqual([{ ...before, ...change }]);
  });

  it("the transcription model is chosen once the audio engine is installed", async () => {
    bridge.on("optional_engine_status", ({ engine }) => ({
      status: engine === "audio" ? "installed" : "",
      error: null,
    }));
    open({ audio_model: "" });
    const select = (await screen.findByLabelText("Transcription model")) as HTMLSelectElement;
    expect(select.value).toBe("base");
    fireEvent.change(select, { target: { value: "small" } });
    expect(saved().at(-1)?.audio_model).toBe("small");
  });

  it("the metrics switch changes the consent", async () => {
    open();
    const sw = screen.getByRole("switch", { name: "Share anonymous usage metrics" });
    expect(sw.getAttribute("aria-checked")).toBe("false");
    await act(async () => fireEvent.click(sw));
    expect(sw.getAttribute("aria-checked")).toBe("true");
    expect(window.localStorage.getItem("quibex-telemetry-consent-v1")).toBe("granted");
  });
});

describe("output naming and placement", () => {
  it("saves a blank template as {stem} and previews the name as it is typed", async () => {
    open({ naming_case: "slug" });
    const field = within(output()).getByLabelText("File name") as HTMLInputElement;
    const preview = () => screen.getByTestId("name-preview").textContent;
    expect(preview()).toBe("Annual Report.pdf→annual-report.md");
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "{stem}-{date}" } });
    expect(preview()).toBe(`Annual Report.pdf→annual-report-${formatUtcDate(new Date())}.md`);
    expect(saved()).toEqual([]);
    fireEvent.blur(field);
    expect(saved().map((c) => c.naming_template)).toEqual(["{stem}-{date}"]);
    // Saves are stored one after another: the next goes out once this one is answered.
    await act(async () => {});
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    fireEvent.blur(field);
    expect(saved().map((c) => c.naming_template)).toEqual(["{stem}-{date}", "{stem}"]);
    expect(field.value).toBe("{stem}");
    await act(async () => {});
    fireEvent.click(within(output()).getByRole("button", { name: "{stem}_{ext}" }));
    await act(async () => {});
    expect(field.value).toBe("{stem}_{ext}");
    expect(saved().at(-1)?.naming_template).toBe("{stem}_{ext}");
  });

  it("asks for a folder for the folder rules and keeps it when going back to next-to-source", async () => {
    open({ output_rule: "next_to_source", output_folder: "" });
    await act(async () =>
      fireEvent.click(within(output()).getByRole("button", { name: "Mirror folders" })),
    );
    expect(within(output()).getByText("No folder chosen — choose one").getAttribute("title")).toBe(
      "No folder chosen yet",
    );
    expect(
      within(output()).getByText(
        "Sub-folders of the dropped folder are recreated under this root.",
      ),
    ).toBeTruthy();
    await act(async () =>
      fireEvent.click(within(output()).getByRole("button", { name: "Choose…" })),
    );
    expect(saved()).toHaveLength(1);
    bridge.reply("pick_folder", "/home/u/out");
    await act(async () =>
      fireEvent.click(within(output()).getByRole("button", { name: "Choose…" })),
    );
    expect(saved().at(-1)).toMatchObject({
      output_rule: "mirror_tree",
      output_folder: "/home/u/out",
    });
    expect(within(output()).getByRole("button", { name: "Change…" })).toBeTruthy();
    await act(async () =>
      fireEvent.click(within(output()).getByRole("button", { name: "Next to source" })),
    );
    expect(within(output()).queryByText("/home/u/out")).toBeNull();
    expect(saved().at(-1)).toMatchObject({
      output_rule: "next_to_source",
      output_folder: "/home/u/out",
    });
  });

  it("springs back when a save is refused, while the template field keeps its text", async () => {
    open({ naming_case: "keep" });
    bridge.fail("set_config", "Cannot write config: read-only");
    await act(async () =>
      fireEvent.click(within(output()).getByRole("button", { name: "slug-case" })),
    );
    expect(
      within(output()).getByRole("button", { name: "Keep" }).getAttribute("aria-pressed"),
    ).toBe("true");
    const field = within(output()).getByLabelText("File name") as HTMLInputElement;
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: "{stem}_x" } });
    await act(async () => fireEvent.blur(field));
    expect(field.value).toBe("{stem}_x");
    expect(store.get().toast?.text).toBe("Could not save setting: Cannot write config: read-only");
  });
});

describe("diagnostics", () => {
  it("shows the runtime and each format's status", async () => {
    open();
    const rows = await screen.findAllByRole("listitem");
    const formatRow = (key: string) => document.getElementById(`fmt-${key}`)!;
    expect(rows.length).toBeGreaterThan(7);
    expect(screen.getByText("0.2.1-dev")).toBeTruthy();
    expect(screen.getByTitle(capabilities.runtime.venv_path)).toBeTruthy();
    const labels = () =>
      [...document.querySelectorAll(".runtime-rows dt")].map((dt) => dt.textContent);
    expect(labels()).toEqual(["Python", "MarkItDown", "Sidecar", "Venv"]);
    act(() => void setLocale("zh-CN"));
    expect(labels()).toEqual(["Python", "MarkItDown", "转换进程", "Python 环境"]);
    act(() => void setLocale("en"));
    const look = (key: string) => {
      const row = formatRow(key);
      return [
        row.querySelector(".badge")!.textContent,
        row.querySelector(".badge")!.className.split(" ").at(-1),
        row.querySelector(".format-detail")?.textContent ?? null,
        row.querySelector(".format-detail")?.classList.contains("error-text") ?? null,
      ];
    };
    expect(look("pdf")).toEqual(["Available", "tone-ok", "pdfminer.six 20240706", false]);
    expect(look("docx")).toEqual(["Available", "tone-ok", null, null]);
    expect(formatRow("docx").textContent).toContain("docx · doc");
    expect(look("xls")).toEqual(["missing", "tone-bad", "Click Repair on the main screen", true]);
    expect(look("epub")).toEqual(["Broken", "tone-bad", "Unknown error", true]);
    expect(look("pptx")).toEqual(["Broken", "tone-bad", "No module named pptx", true]);
    expect(look("audio")).toEqual(["Later version", "tone-warn", "Needs the audio engine", false]);
    expect(look("odd")).toEqual(["Broken", "tone-bad", "Odd note", false]);
  });

  it("says generic format names in Chinese and keeps the names of formats and programs", async () => {
    bridge.reply("get_capabilities", {
      ...capabilities,
      formats: [
        format("txt", { label: "Plain text" }),
        format("img", { label: " images " }),
        format("mp3", { label: "AUDIO" }),
        format("docx", { label: "Word" }),
        format("md", { label: "Markdown" }),
        format("zip", { label: "Plain text archives" }),
      ],
    });
    open();
    await screen.findByText("Format support");
    const labels = () =>
      [...document.querySelectorAll(".format-label")].map((label) => label.textContent);
    const sent = ["Plain text", " images ", "AUDIO", "Word", "Markdown", "Plain text archives"];
    expect(labels()).toEqual(sent);
    act(() => void setLocale("zh-CN"));
    expect(labels()).toEqual(["纯文本", "图片", "音频", "Word", "Markdown", "Plain text archives"]);
  });

  it("scrolls to the highlighted format 80 ms after loading, and nowhere for an unknown key", async () => {
    const scrolled: string[] = [];
    // The test document does no layout and has no scrollIntoView of its own.
    Element.prototype.scrollIntoView = function (this: Element) {
      scrolled.push(this.id);
    };
    // The page's own timers only: a slow render on a busy machine must not count as the delay.
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      const loaded = deferred<CapabilitiesReport>();
      bridge.on("get_capabilities", () => loaded.promise);
      open({}, "xls");
      await act(async () => loaded.resolve(capabilities));
      expect(document.getElementById("fmt-xls")!.hasAttribute("data-highlighted")).toBe(true);
      await act(async () => vi.advanceTimersByTime(HIGHLIGHT_DELAY_MS - 1));
      expect(scrolled).toEqual([]);
      await act(async () => vi.advanceTimersByTime(1));
      expect(scrolled).toEqual(["fmt-xls"]);
      cleanup();
      bridge.reply("get_capabilities", capabilities);
      open({}, "nope");
      await act(async () => {});
      expect(screen.getByText("Format support")).toBeTruthy();
      await act(async () => vi.advanceTimersByTime(HIGHLIGHT_DELAY_MS * 2));
      expect(scrolled).toEqual(["fmt-xls"]);
    } finally {
      vi.useRealTimers();
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });

  it("explains a failed load with Retry while the other sections stay usable", async () => {
    bridge.fail("get_capabilities", "Capabilities check failed.");
    open();
    await screen.findByText("Could not load capabilities: Capabilities check failed.");
    expect(within(output()).getByRole("button", { name: "Keep" })).toBeTruthy();
    bridge.reply("get_capabilities", capabilities);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Retry" })));
    expect(await screen.findByText("Format support")).toBeTruthy();
    expect(bridge.commands().filter((c) => c === "get_capabilities")).toHaveLength(2);
  });
});

describe("optional engines", () => {
  const engineRow = (engine: string) => {
    const row = document.querySelector<HTMLElement>(`[data-engine="${engine}"]`);
    if (!row) throw new Error(`no ${engine} row yet`);
    return row;
  };

  // The converter's note goes where it adds to the badge: not where the converter reports the
  // engine missing, which the badge says already (not installed) or says otherwise (installed).
  it.each([
    ["available", "installed", "Reads scans"],
    ["available", "", "Reads scans"],
    ["missing", "", null],
    ["missing", "installed", null],
    ["available", "installed", null, "  "],
  ])(
    "shows the note of an engine the converter reports %s, in state %j, as %j",
    async (status, state, shown, note?: string) => {
      bridge
        .reply("get_capabilities", {
          ...capabilities,
          optional: {
            ...capabilities.optional,
            ocr: { status, engine: "RapidOCR", size_hint: "~70 MB", note: note ?? "Reads scans" },
          },
        })
        .reply("optional_engine_status", { status: state, error: null });
      open();
      const row = await waitFor(() => engineRow("ocr"));
      expect(row.querySelector(".engine-head .badge")!.textContent).toBe(
        state === "installed" ? "installed" : "Not installed",
      );
      expect(row.querySelector(":scope > .hint")?.textContent ?? null).toBe(shown);
    },
  );

  it("says in Chinese that an installation is starting", async () => {
    bridge.on("install_engine", () => deferred<null>().promise);
    open();
    const ocrInstall = await within(await waitFor(() => engineRow("ocr"))).findByRole("button", {
      name: "Install · ~70 MB",
    });
    act(() => void setLocale("zh-CN"));
    fireEvent.click(ocrInstall);
    expect(within(engineRow("ocr")).getByText("正在开始安装…")).toBeTruthy();
  });

  it("names the size on the install button only when it is known", async () => {
    const sizeless = { status: "missing", engine: "", size_hint: "", note: "" };
    bridge.reply("get_capabilities", {
      ...capabilities,
      optional: { ocr: capabilities.optional.ocr, audio: sizeless },
    });
    open();
    const install = (engine: string) =>
      within(engineRow(engine)).getByRole("button", { name: /Install|安装/ }).textContent;
    await waitFor(() => engineRow("audio"));
    expect([install("ocr"), install("audio")]).toEqual(["Install · ~70 MB", "Install"]);
    act(() => void setLocale("zh-CN"));
    expect([install("ocr"), install("audio")]).toEqual(["安装 · ~70 MB", "安装"]);
  });

  it("installs one at a time with its progress, then reloads the capabilities", async () => {
    const install = deferred<null>();
    bridge.on("install_engine", () => install.promise);
    open();
    const ocrInstall = await within(await waitFor(() => engineRow("ocr"))).findByRole("button", {
      name: "Install · ~70 MB",
    });
    await waitFor(() => expect(bridge.listenedEvents()).toContain("engine:install-progress"));
    fireEvent.click(ocrInstall);
    expect(bridge.argsOf("install_engine")).toEqual([{ engine: "ocr" }]);
    expect(within(engineRow("ocr")).getByText("Installing…")).toBeTruthy();
    expect(within(engineRow("ocr")).getByText("Starting installation…")).toBeTruthy();
    const audioInstall = within(engineRow("audio")).getByRole("button", { name: /Install/ });
    expect((audioInstall as HTMLButtonElement).disabled).toBe(true);
    act(() =>
      bridge.emit("engine:install-progress", {
        engine: "ocr",
        step: "installing",
        message: "Installing rapidocr…",
        pct: 0.5,
      }),
    );
    expect(within(engineRow("ocr")).getByText("Installing rapidocr…")).toBeTruthy();
    await act(async () => install.resolve(null));
    expect(
      await within(await waitFor(() => engineRow("ocr"))).findByText("installed"),
    ).toBeTruthy();
    expect(bridge.commands().filter((c) => c === "get_capabilities")).toHaveLength(2);
    expect(
      (within(engineRow("audio")).getByRole("button", { name: /Install/ }) as HTMLButtonElement)
        .disabled,
    ).toBe(false);
  });

  it("shows the first line of a failure with Retry", async () => {
    bridge.fail("install_engine", "Could not install the OCR engine.\n\nDetail: uv exited 2");
    open();
    const row = await waitFor(() => engineRow("audio"));
    await act(async () => fireEvent.click(within(row).getByRole("button", { name: /Install/ })));
    expect(within(engineRow("audio")).getByText("Failed")).toBeTruthy();
    expect(within(engineRow("audio")).getByText("Could not install the OCR engine.")).toBeTruthy();
    expect(within(engineRow("audio")).queryByText(/uv exited/)).toBeNull();
    bridge.reply("install_engine", null);
    await act(async () =>
      fireEvent.click(within(engineRow("audio")).getByRole("button", { name: "Retry" })),
    );
    expect(bridge.argsOf("install_engine")).toEqual([{ engine: "audio" }, { engine: "audio" }]);
  });

  it("listens only once both states are known, takes installed from an event and stops on close", async () => {
    const ocr = deferred<OptionalEngineState>();
    bridge.on("optional_engine_status", ({ engine }) =>
      engine === "ocr" ? ocr.promise : Promise.reject("no state"),
    );
    open();
    await screen.findByText("Format support");
    expect(bridge.listenedEvents()).not.toContain("engine:install-progress");
    await act(async () => ocr.resolve({ status: "installing", error: null }));
    await waitFor(() => expect(bridge.listenedEvents()).toContain("engine:install-progress"));
    // An installation this view did not start shows as not installed.
    expect(within(engineRow("ocr")).getByText("Not installed")).toBeTruthy();
    expect(within(engineRow("audio")).getByText("Not installed")).toBeTruthy();
    act(() =>
      bridge.emit("engine:install-progress", {
        engine: "whisper",
        step: "installed",
        message: "Done",
        pct: 1,
      }),
    );
    expect(within(engineRow("audio")).getByText("installed")).toBeTruthy();
    act(() => shell.closeSettings());
    expect(bridge.listenedEvents()).not.toContain("engine:install-progress");
  });
});
