import { act, cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  DRAG_DROP,
  type AppConfig,
  type CleanupResult,
  type CleanupSummary,
  type SaveMarkdownArgs,
} from "../bridge";
import { setLocale } from "../i18n";
import { deferred, type FakeBridge } from "../testing/fakeBridge";
import { appConfig, readyBridge } from "../testing/fixtures";
import { renderApp, resetToAcceptedPage } from "../testing/page";

const CONVERTED = "# Notes\n\nFirst line\nbroken\nline\n\n\n\nSee [the site](https://example.org).";
const RULES_CLEANED = "# Notes\n\nFirst line\nbroken line\n\nSee [the site](https://example.org).";

const summary: CleanupSummary = {
  rules: [
    { key: "strip_cid", label: "cid", applied: false, changes: 9 },
    { key: "collapse_blanks", label: "blanks", applied: true, changes: 2 },
    { key: "detect_headings", label: "headings", applied: true, changes: 1 },
  ],
  char_delta: -3,
  line_delta: -2,
};

// Each case drives the whole page; a loaded machine can make one slow to start.
vi.setConfig({ testTimeout: 20_000 });

let bridge: FakeBridge;

interface Options {
  config?: Partial<AppConfig>;
  path?: string;
  format?: string;
  markdown?: string;
  warnings?: string[];
}

/** Starts the page, converts one dropped file and waits for its result. */
async function openResult({
  config = {},
  path = "/in/notes.docx",
  format = "docx",
  markdown = CONVERTED,
  warnings = [],
}: Options = {}) {
  bridge = readyBridge(appConfig(config))
    .on("list_files", ({ paths }) => paths)
    .on("stat_files", ({ paths }) => paths.map((p) => ({ path: p, name: p, ext: "", size: 1 })))
    .reply("convert_file", {
      ok: true,
      result: {
        markdown,
        meta: { detected_format: format, converter_path: "markitdown.DocxConverter", warnings },
      },
      error: null,
    })
    .on("cleanup_markdown", ({ method }): CleanupResult =>
      method === "rules"
        ? { markdown: RULES_CLEANED, summary, llm_applied: false, llm_notice: null }
        : { markdown: "AI text", summary, llm_applied: true, llm_notice: "Used model m" },
    )
    .reply("save_markdown", true)
    .reply("cancel_conversion", null)
    .install();
  renderApp();
  await screen.findByTestId("drop-zone");
  await act(async () => bridge.emit(DRAG_DROP, { paths: [path], position: { x: 0, y: 0 } }));
  const convert = await screen.findByRole("button", { name: "Convert to AI-Ready Markdown" });
  await act(async () => {
    fireEvent.click(convert);
  });
  await screen.findByRole("group", { name: "View mode" });
}

const modes = () =>
  within(screen.getByRole("group", { name: "View mode" }))
    .getAllByRole("button")
    .map((b) => b.textContent);
const press = async (name: string, group = "Cleanup method") =>
  act(async () => {
    fireEvent.click(
      within(screen.getByRole("group", { name: group })).getByRole("button", { name }),
    );
  });
const content = () => screen.getByRole("region", { name: "Markdown result" });
const rulesCalls = () => bridge.argsOf("cleanup_markdown").filter((a) => a.method === "rules");
const lastSave = (): SaveMarkdownArgs => bridge.argsOf("save_markdown").at(-1)!;

beforeEach(resetToAcceptedPage);

afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
});

describe("rule-based clean-up", () => {
  it.each([
    ["docx", { strip_cid: false, dedup_lines: false, repair_lines: false }],
    ["pdf", { strip_cid: true, dedup_lines: true, repair_lines: true }],
  ])("starts a %s result with its rule defaults", async (format, firstThree) => {
    await openResult({ format });
    await press("Rule-based");
    expect(rulesCalls()).toEqual([
      {
        markdown: CONVERTED,
        sourceFormat: format,
        method: "rules",
        rules: { ...firstThree, collapse_blanks: true, detect_headings: true },
      },
    ]);
  });

  it("runs once when first chosen, reuses the result, and re-runs on every rule change", async () => {
    await openResult();
    expect(modes()).toEqual(["Preview", "Source"]);
    expect(screen.getByText("New")).toBeTruthy();
    await press("Rule-based");
    expect(bridge.argsOf("set_config").at(-1)?.config.cleanup_seen).toBe(true);
    expect(modes()).toEqual(["Preview", "Source", "Split", "Changes"]);
    // Only the rules that ran count towards the total.
    expect(screen.getByTestId("rules-status").textContent).toBe("3 changes total.");
    const badges = [...document.querySelectorAll<HTMLElement>(".rule-count")];
    expect(badges.map((b) => [b.textContent, b.title])).toEqual([
      ["2", "2 edits this rule made"],
      ["1", "1 edit this rule made"],
    ]);

    await press("Off");
    expect(modes()).toEqual(["Preview", "Source"]);
    await press("Rule-based");
    expect(rulesCalls()).toHaveLength(1);

    const reply = deferred<CleanupResult>();
    bridge.on("cleanup_markdown", () => reply.promise);
    const dedup = screen.getByRole("checkbox", { name: /Remove duplicate lines/ });
    fireEvent.click(dedup);
    expect(screen.getByTestId("rules-status").textContent).toBe("Cleaning…");
    expect(screen.getAllByRole("checkbox").every((c) => (c as HTMLInputElement).disabled)).toBe(
      true,
    );
    await act(async () =>
      reply.resolve({
        markdown: RULES_CLEANED,
        summary: {
          ...summary,
          rules: [{ key: "dedup_lines", label: "", applied: true, changes: 1 }],
        },
        llm_applied: false,
        llm_notice: null,
      }),
    );
    expect(rulesCalls().at(-1)?.rules.dedup_lines).toBe(true);
    expect(screen.getByTestId("rules-status").textContent).toBe("1 change total.");
    // A rule that is on but missing from the summary shows 0.
    expect([...document.querySelectorAll(".rule-count")].map((b) => b.textContent)).toEqual([
      "1",
      "0",
      "0",
    ]);
  });

  it("keeps the converted text, with no total, when the rules fail", async () => {
    await openResult();
    bridge.fail("cleanup_markdown", "Sidecar went silent for 150 seconds. Restart the app.");
    await press("Rule-based");
    expect(screen.queryByTestId("rules-status")).toBeNull();
    await press("Changes", "View mode");
    const rows = [...document.querySelectorAll<HTMLElement>(".diff-row")];
    expect(rows.every((r) => r.dataset.type === "same")).toBe(true);
    expect(rows).toHaveLength(CONVERTED.split("\n").length);
  });
});

describe("view modes", () => {
  it("shows the diff, the two columns, and falls back to the preview when clean-up is off", async () => {
    await openResult();
    await press("Rule-based");
    await press("Changes", "View mode");
    expect(
      [...document.querySelectorAll(".diff-row")]
        .map((r) => r.textContent)
        .filter((t) => t![0] !== " "),
    ).toEqual(["−broken", "−line", "− ", "− ", "+broken line"]);

    await press("Split", "View mode");
    const split = screen.getByTestId("split-view");
    within(split).getByText("Before cleanup");
    within(split).getByText("After cleanup");
    const [before, after] = split.querySelectorAll(".markdown-preview");
    expect(before.textContent).toContain("broken\nline");
    expect(after.textContent).toContain("broken line");

    await press("Source", "View mode");
    expect(content().querySelector("pre")?.textContent).toBe(RULES_CLEANED);

    await press("Changes", "View mode");
    await press("Off");
    expect(modes()).toEqual(["Preview", "Source"]);
    expect(content().dataset.mode).toBe("preview");
    expect(content().querySelector("h1")?.textContent).toBe("Notes");
  });

  it("never lets a preview link navigate", async () => {
    await openResult();
    const link = within(content()).getByRole("link", { name: "the site" });
    expect(fireEvent.click(link)).toBe(false);
    expect(fireEvent.keyDown(link, { key: "Enter" })).toBe(false);
    expect(fireEvent.keyDown(link, { key: "Tab" })).toBe(true);
    expect(bridge.openedUrls).toEqual([]);
  });
});

describe("AI clean-up", () => {
  it("is off without a language model", async () => {
    await openResult();
    const ai = within(screen.getByRole("group", { name: "Cleanup method" })).getByRole("button", {
      name: "AI",
    }) as HTMLButtonElement;
    expect(ai.disabled).toBe(true);
  });

  it("runs from the converted text with a local model, without asking", async () => {
    await openResult({ config: { llm_mode: "local" } });
    await press("Rule-based");
    await press("AI");
    expect(bridge.argsOf("cleanup_markdown")).toHaveLength(1);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Run AI cleanup" }));
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.argsOf("cleanup_markdown").at(-1)).toEqual({
      markdown: CONVERTED,
      sourceFormat: "docx",
      method: "ai",
      rules: {},
    });
    const panel = screen.getByTestId("ai-panel");
    within(panel).getByText("AI cleanup applied.");
    within(panel).getByText("Used model m");
    await press("Source", "View mode");
    expect(content().textContent).toBe("AI text");
  });

  it("asks every time with a cloud model, and keeps the original when cancelled", async () => {
    await openResult({ config: { llm_mode: "api" } });
    await press("AI");
    within(screen.getByTestId("ai-panel")).getByText(/^⚠ This sends the document text/);
    fireEvent.click(screen.getByRole("button", { name: "Run AI cleanup" }));
    fireEvent.click(
      within(screen.getByRole("dialog", { name: "Send document content to cloud AI?" })).getByRole(
        "button",
        { name: "Cancel" },
      ),
    );
    expect(bridge.argsOf("cleanup_markdown")).toEqual([]);

    const reply = deferred<CleanupResult>();
    bridge.on("cleanup_markdown", () => reply.promise);
    fireEvent.click(screen.getByRole("button", { name: "Run AI cleanup" }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Allow & continue" }));
    });
    screen.getByText(/^Cleaning with AI…/);
    const cancel = screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement;
    fireEvent.click(cancel);
    expect([cancel.textContent, cancel.disabled]).toEqual(["Cancelling…", true]);
    expect(bridge.commands().filter((c) => c === "cancel_conversion")).toHaveLength(1);
    await act(async () => reply.reject("Conversion cancelled"));
    screen.getByText("AI cleanup cancelled — kept the original text.");
    screen.getByRole("button", { name: "Run AI cleanup" });
    expect(modes()).toEqual(["Preview", "Source"]);

    // A failure keeps the converted text as the result and says why; Run again asks again.
    bridge.fail("cleanup_markdown", "Provider unreachable");
    fireEvent.click(screen.getByRole("button", { name: "Run AI cleanup" }));
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Allow & continue" }));
    });
    screen.getByText("AI cleanup failed: Provider unreachable");
    expect(modes()).toEqual(["Preview", "Source", "Split", "Changes"]);
    fireEvent.click(screen.getByRole("button", { name: "Run again" }));
    screen.getByRole("dialog", { name: "Send document content to cloud AI?" });
  });
});

describe("output profiles and saving", () => {
  it("suggests the name from the stem and the detected format", async () => {
    await openResult({
      path: "/in/notes.htm",
      format: "html",
      config: { naming_template: "{stem}-{ext}" },
    });
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save as .md" }));
    });
    expect(lastSave()).toEqual({
      content: CONVERTED,
      suggestedName: "notes-html.md",
      sourcePath: "/in/notes.htm",
      extractImages: true,
      manifest: null,
      outputProfile: "standard",
    });
  });

  it("shows and saves the Obsidian front matter, with no manifest", async () => {
    await openResult({ config: { output_profile: "obsidian" } });
    await press("Source", "View mode");
    const text = content().textContent!;
    expect(text).toMatch(
      /^---\ntitle: "notes"\naliases:\n {2}- "notes"\nsource: "notes.docx"\ncreated: \d{4}-\d\d-\d\d\ntags:\n {2}- quibex\n {2}- imported\nquibex_profile: obsidian\n---\n\n# Notes\n/,
    );
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save as .md" }));
    });
    expect(lastSave().content).toBe(text);
    expect(lastSave().manifest).toBeNull();
    expect(lastSave().outputProfile).toBe("obsidian");
  });

  it("builds the knowledge package live, hides its front matter in the preview, and saves the manifest", async () => {
    await openResult({ config: { output_profile: "rag" }, warnings: ["Table flattened"] });
    expect(content().textContent).not.toContain("quibex_profile");
    const report = screen.getByRole("region", { name: "Knowledge-pack quality" });
    expect(within(report).getByTestId("quality-grade").textContent).toMatch(/^\d+\/100 · /);
    within(report).getByText("The converter reported warnings that require review.");

    await press("Source", "View mode");
    expect(content().textContent).toMatch(/^---\ntitle: "notes"\nsource_file: "notes.docx"\n/);
    expect(content().textContent).toContain("\nquibex_profile: rag\n");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save knowledge pack" }));
    });
    const first = lastSave();
    expect(first.outputProfile).toBe("rag");
    expect(first.content).toBe(content().textContent);
    const manifest = JSON.parse(first.manifest!);
    expect(manifest).toMatchObject({ profile: "rag", source: { file: "notes.docx" } });
    expect(manifest.chunks[0].text).toContain("broken\nline");

    // A clean-up result rebuilds the package.
    await press("Rule-based");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save knowledge pack" }));
    });
    expect(JSON.parse(lastSave().manifest!).chunks[0].text).toContain("broken line");
    expect(lastSave().content).toContain(RULES_CLEANED);
  });

  it("says why a save failed and keeps the result", async () => {
    await openResult();
    bridge.fail("save_markdown", "Could not save file: No space left on device");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save as .md" }));
    });
    screen.getByText("Could not save: Could not save file: No space left on device");
    screen.getByRole("group", { name: "View mode" });
  });

  it("asks before leaving an unsaved result, and not after a save until the next change", async () => {
    await openResult();
    bridge.reply("pick_file", null);
    const openNew = screen.getByTestId("open-new");

    fireEvent.click(openNew);
    let dialog = screen.getByRole("dialog", { name: "Open a new file?" });
    expect(document.activeElement).toBe(dialog);
    fireEvent.keyDown(dialog, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(openNew);
    fireEvent.click(openNew);
    fireEvent.mouseDown(screen.getByRole("dialog").parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(openNew);

    // Save & Open keeps the dialog when the save dialog is cancelled.
    bridge.reply("save_markdown", false);
    fireEvent.click(openNew);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save & Open" }));
    });
    screen.getByRole("dialog", { name: "Open a new file?" });
    bridge.reply("save_markdown", true);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Save & Open" }));
    });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.commands().filter((c) => c === "pick_file")).toHaveLength(1);

    // Saved: straight to the picker.
    await act(async () => void fireEvent.click(openNew));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.commands().filter((c) => c === "pick_file")).toHaveLength(2);

    // A clean-up change asks again; Discard returns to the drop zone.
    await press("Rule-based");
    fireEvent.click(openNew);
    dialog = screen.getByRole("dialog", { name: "Open a new file?" });
    fireEvent.click(within(dialog).getByRole("button", { name: "Discard" }));
    await screen.findByTestId("drop-zone");
  });

  it("copies the displayed text and says whether that worked", async () => {
    await openResult({ config: { output_profile: "obsidian" } });
    const writeText = vi.fn(async (_: string) => {});
    Object.defineProperty(navigator, "clipboard", { value: { writeText }, configurable: true });
    const copy = screen.getByRole("button", { name: "Copy" });
    await act(async () => void fireEvent.click(copy));
    expect(copy.textContent).toBe("Copied!");
    expect(writeText.mock.calls[0][0]).toMatch(/^---\ntitle: "notes"[\s\S]*# Notes\n/);
    writeText.mockRejectedValueOnce(new Error("denied"));
    await act(async () => void fireEvent.click(copy));
    expect(copy.textContent).toBe("Failed");
  });

  it("speaks Chinese in its tooltips, figures and notices", async () => {
    await openResult({ config: { llm_mode: "local", output_profile: "rag" } });
    // The first clean-up stores that clean-up was seen, and with it the stored language.
    await press("Rule-based");
    act(() => void setLocale("zh-CN"));
    expect(screen.getByTestId("source-badge").title).toBe("源格式 · markitdown.DocxConverter");
    const report = screen.getByRole("region", { name: "知识包质量" });
    const average = within(report).getByText("平均块长").nextElementSibling!;
    expect(average.textContent).toMatch(/^\d+ 字符$/);

    // No space sets the total apart from the Chinese sentence before it.
    expect(screen.getByTestId("rules-status").parentElement!.textContent).toMatch(
      /都会重新清理。共 \d+ 处改动。$/,
    );
    const badges = [...document.querySelectorAll<HTMLElement>(".rule-count")];
    expect(badges.map((b) => b.title)).toEqual(["此规则做了 2 处改动", "此规则做了 1 处改动"]);

    // The converter's own notice follows the page's label; the page's own notices need none.
    await press("AI", "清理方式");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "运行 AI 清理" }));
    });
    screen.getByText("转换器提示：Used model m");
    bridge.fail("cleanup_markdown", "Provider unreachable");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "再次运行" }));
    });
    screen.getByText("AI 清理失败。详细信息：Provider unreachable");

    bridge.fail("save_markdown", "disk full");
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "保存知识包" }));
    });
    screen.getByText("无法保存。详细信息：disk full");
  });

  it("says in Chinese that a large document shows only a change summary", async () => {
    await openResult({ markdown: "line\n".repeat(2500) });
    await press("Rule-based");
    act(() => void setLocale("zh-CN"));
    await press("改动", "查看方式");
    expect(screen.getByTestId("diff-summary").textContent).toContain(
      "文档较大，只显示改动的行数，不显示逐行对比。",
    );
  });

  it("names the source format and its warnings", async () => {
    await openResult({ warnings: ["Image skipped", "Font missing"] });
    const badge = screen.getByTestId("source-badge");
    // The detected format is "docx"; format ids read in capitals, as on the chips.
    expect(badge.textContent).toBe("From: DOCX ⚠");
    expect(badge.title).toBe("Source format · markitdown.DocxConverter");
    expect(badge.querySelector(".warning-mark")?.getAttribute("title")).toBe(
      "Image skipped\nFont missing",
    );
  });
});
