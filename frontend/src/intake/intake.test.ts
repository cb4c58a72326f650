import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BatchStartResult, ConvertResponse } from "../bridge";
import { setLocale } from "../i18n";
import { defaultOutputSetup, PageStore } from "../shell/pageState";
import { shellRecordingUsage } from "../testing/environment";
import { deferred, FakeBridge } from "../testing/fakeBridge";
import { appConfig, fileInfo, readyBridge } from "../testing/fixtures";
import { CANCELLED_NOTICE_MS, chipSize, totalSize } from "./intake";

let bridge: FakeBridge;
let store: PageStore;
let now: number;

/** A native side whose folders expand to the files listed under them. */
function filesBridge(tree: Record<string, string[]>) {
  return readyBridge()
    .on("list_files", ({ paths }) => paths.flatMap((p) => tree[p] ?? []))
    .on("stat_files", ({ paths }) => paths.map((p) => fileInfo(p, 10)));
}

const start = () => shellRecordingUsage(store, () => now);

const staged = () => store.get().stagedFiles.map((f) => f.path);

beforeEach(() => {
  // The texts below are the English ones; the Chinese ones have their own cases.
  setLocale("en");
  window.localStorage.clear();
  store = new PageStore();
  store.update({ status: "ready", settings: appConfig() });
  now = 1_000_000;
});

afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
});

describe("adding paths", () => {
  it("stages the supported files of a folder and skips what is already staged", async () => {
    bridge = filesBridge({
      "/docs": ["/docs/a.pdf", "/docs/sub/b.html"],
      "/more": ["/docs/b.pdf", "/docs/a.pdf"],
    }).install();
    const { shell } = start();
    await shell.addPaths(["/docs"]);
    expect(staged()).toEqual(["/docs/a.pdf", "/docs/sub/b.html"]);
    await shell.addPaths(["/more"]);
    expect(staged()).toEqual(["/docs/a.pdf", "/docs/sub/b.html", "/docs/b.pdf"]);
    expect(bridge.argsOf("stat_files").map((a) => a.paths)).toEqual([
      ["/docs/a.pdf", "/docs/sub/b.html"],
      ["/docs/b.pdf"],
    ]);

    // Nothing new: no description is asked for.
    await shell.addPaths(["/docs"]);
    expect(bridge.argsOf("stat_files")).toHaveLength(2);
    await shell.addPaths([]);
    expect(bridge.argsOf("list_files")).toHaveLength(3);
  });

  it("never stages a path twice when two adds overlap", async () => {
    bridge = filesBridge({ "/a": ["/x.txt", "/y.txt"], "/b": ["/y.txt", "/z.txt"] }).install();
    const { shell } = start();
    await Promise.all([shell.addPaths(["/a"]), shell.addPaths(["/b"])]);
    expect(staged().sort()).toEqual(["/x.txt", "/y.txt", "/z.txt"]);
  });

  it("reports unsupported files and failures as the page error, leaving the list alone", async () => {
    bridge = filesBridge({ "/ok": ["/ok/a.txt"] }).install();
    const { shell } = start();
    await shell.addPaths(["/ok"]);
    await shell.addPaths(["/movie.mkv"]);
    expect(store.get().pageError).toMatchObject({
      code: "UNSUPPORTED_FORMAT",
      title: "Unsupported file type",
      detail: "None of the selected files are a supported format.",
    });
    expect(staged()).toEqual(["/ok/a.txt"]);

    bridge.fail("list_files", "Cannot read directory: Permission denied");
    await shell.addPaths(["/locked"]);
    expect(store.get().pageError).toEqual({
      code: "INTERNAL_ERROR",
      title: "Could not add files",
      detail: "Cannot read directory: Permission denied",
      suggested_action: "Try again.",
    });

    // The next add clears the error first.
    bridge.on("list_files", () => ["/ok/a.txt"]);
    await shell.addPaths(["/ok"]);
    expect(store.get().pageError).toBeNull();
    expect(staged()).toEqual(["/ok/a.txt"]);
  });

  it("resets the output set-up from the settings when the list is cleared", async () => {
    bridge = filesBridge({ "/a": ["/a/1.txt", "/a/2.txt"] }).install();
    const { shell } = start();
    store.update({ settings: appConfig({ output_rule: "mirror_tree", output_folder: "/out" }) });
    await shell.addPaths(["/a"]);
    shell.setOutputSetup({ outputRule: "fixed_folder", outputFolder: "/else", method: "ai" });
    shell.removeStagedFile("/a/1.txt");
    expect(staged()).toEqual(["/a/2.txt"]);
    expect(store.get().outputSetup.method).toBe("ai");
    shell.clearStagedFiles();
    expect(staged()).toEqual([]);
    expect(store.get().outputSetup).toEqual(defaultOutputSetup("mirror_tree", "/out"));
  });
});

describe("converting staged files", () => {
  const converted = (format: string): ConvertResponse => ({
    ok: true,
    result: {
      markdown: "# Notes\n",
      meta: { detected_format: format, converter_path: "markitdown", warnings: ["w1", "w2"] },
    },
    error: null,
  });

  it("converts one file by itself even when an output folder was chosen", async () => {
    bridge = filesBridge({ "/in/notes.htm": ["/in/notes.htm"] })
      .reply("convert_file", converted("html"))
      .install();
    const { shell, recorded } = start();
    await shell.addPaths(["/in/notes.htm"]);
    const reply = deferred<ConvertResponse>();
    bridge.on("convert_file", () => reply.promise);
    const converting = shell.convertStagedFiles("/out", "fixed_folder", {
      method: "rules",
      rules: {},
    });
    expect(store.get()).toMatchObject({
      converting: true,
      stage: "preflight",
      sourcePath: "/in/notes.htm",
      stagedFiles: [],
    });
    now += 7_000;
    reply.resolve(converted("html"));
    await converting;
    expect(bridge.commands()).not.toContain("start_batch");
    expect(bridge.argsOf("convert_file")).toEqual([{ path: "/in/notes.htm" }]);
    expect(store.get()).toMatchObject({
      converting: false,
      sourceStem: "notes",
      singleResult: {
        markdown: "# Notes\n",
        detectedFormat: "html",
        converterPath: "markitdown",
        warnings: ["w1", "w2"],
      },
    });
    expect(recorded()).toEqual([
      ["conversion_started", { flow: "single", format: "htm", llmMode: "off" }],
      [
        "conversion_completed",
        { flow: "single", format: "html", warningBucket: "2-5", durationBucket: "5-29s" },
      ],
    ]);
  });

  it.each([
    ["docx", [false, false, false, true, true]],
    ["PDF (scanned)", [true, true, true, true, true]],
  ])("starts a %s result with its own clean-up rules", async (format, expected) => {
    bridge = readyBridge().reply("convert_file", converted(format)).install();
    const { shell } = start();
    store.update({ cleanup: { ...store.get().cleanup, method: "rules", viewMode: "changes" } });
    await shell.convertSingleFile("/in/x");
    const { cleanup } = store.get();
    expect(cleanup.method).toBe("none");
    expect(cleanup.viewMode).toBe("preview");
    expect(Object.values(cleanup.rules)).toEqual(expected);
  });

  it("hands several files to the batch, showing placeholder rows until it answers", async () => {
    bridge = filesBridge({ "/d": ["/d/a.pdf", "/d/b.docx", "/d/c.txt"] }).install();
    const reply = deferred<BatchStartResult>();
    bridge.on("start_batch", () => reply.promise);
    const { shell } = start();
    await shell.addPaths(["/d"]);
    const rules = { strip_cid: true };
    await shell.convertStagedFiles("/out", "mirror_tree", { method: "rules", rules });
    expect(store.get().stagedFiles).toEqual([]);
    expect(store.get().batchRows).toEqual([
      { path: "/d/a.pdf", filename: "a.pdf", status: "pending", frac: null },
      { path: "/d/b.docx", filename: "b.docx", status: "pending", frac: null },
      { path: "/d/c.txt", filename: "c.txt", status: "pending", frac: null },
    ]);
    expect(bridge.argsOf("start_batch")).toEqual([
      {
        files: ["/d/a.pdf", "/d/b.docx", "/d/c.txt"],
        outputFolder: "/out",
        outputRule: "mirror_tree",
        outputProfile: "standard",
        ragSettings: {
          chunkSize: 1200,
          chunkOverlap: 120,
          chunkStrategy: "balanced",
          includeManifest: true,
        },
        cleanup: { method: "rules", rules },
        extractImages: true,
      },
    ]);
    expect(bridge.commands()).not.toContain("convert_file");
    reply.resolve({ items: [] });
  });

  it("shows the cancelled notice for two seconds from the last cancellation", async () => {
    vi.useFakeTimers();
    const cancelled: ConvertResponse = {
      ok: false,
      result: null,
      error: { code: "CANCELLED", title: "Cancelled", detail: "", suggested_action: "" },
    };
    bridge = readyBridge().reply("convert_file", cancelled).install();
    const { shell, recorded } = start();
    await shell.convertSingleFile("/in/a.pdf");
    expect(store.get()).toMatchObject({
      cancelledNotice: true,
      converting: false,
      pageError: null,
    });
    await vi.advanceTimersByTimeAsync(CANCELLED_NOTICE_MS - 500);
    await shell.convertSingleFile("/in/a.pdf");
    await vi.advanceTimersByTimeAsync(CANCELLED_NOTICE_MS - 1);
    expect(store.get().cancelledNotice).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(store.get().cancelledNotice).toBe(false);
    expect(recorded()[1]).toEqual([
      "conversion_cancelled",
      { flow: "single", format: "pdf", durationBucket: "<5s" },
    ]);
  });

  it.each([
    [
      "a reply without an error",
      (b: FakeBridge) => b.reply("convert_file", { ok: false, result: null, error: null }),
      { code: "UNKNOWN", title: "Unknown error", detail: "No details available." },
      "UNKNOWN",
    ],
    [
      "a reply with an error",
      (b: FakeBridge) =>
        b.reply("convert_file", {
          ok: false,
          result: null,
          error: {
            code: "FILE_TOO_LARGE",
            title: "Too large",
            detail: "d",
            suggested_action: "s",
            diagnostics_key: "pdf",
          },
        }),
      { code: "FILE_TOO_LARGE", diagnostics_key: "pdf" },
      "FILE_TOO_LARGE",
    ],
    [
      "a rejected call",
      (b: FakeBridge) => b.fail("convert_file", "Sidecar exited unexpectedly. Restart the app."),
      {
        code: "INTERNAL_ERROR",
        title: "Unexpected error",
        detail: "Sidecar exited unexpectedly. Restart the app.",
        suggested_action: "Restart the app.",
      },
      "INTERNAL_ERROR",
    ],
  ])("turns %s into the page error", async (_, script, error, code) => {
    bridge = script(readyBridge()).install();
    const { shell, recorded } = start();
    await shell.convertSingleFile("/in/a.docx");
    expect(store.get()).toMatchObject({ converting: false, singleResult: null, pageError: error });
    expect(recorded()[1]).toEqual([
      "conversion_failed",
      { flow: "single", format: "docx", errorCode: code, durationBucket: "<5s" },
    ]);
  });

  it("opens a picked file straight away, and keeps the result when the dialog is cancelled", async () => {
    bridge = readyBridge()
      .reply("convert_file", converted("pdf"))
      .reply("pick_file", null)
      .install();
    const { shell } = start();
    await shell.convertSingleFile("/in/first.pdf");
    const first = store.get().singleResult;
    await shell.openNewFile();
    expect(store.get().singleResult).toBe(first);
    bridge.fail("pick_file", "Dialog error: no display");
    await shell.openNewFile();
    expect(store.get().singleResult).toBe(first);

    bridge.reply("pick_file", "/in/second.pdf");
    await shell.openNewFile();
    expect(store.get().sourceStem).toBe("second");
    expect(store.get().singleResult).not.toBe(first);
    expect(bridge.argsOf("convert_file").map((a) => a.path)).toEqual([
      "/in/first.pdf",
      "/in/second.pdf",
    ]);
  });
});

describe("sizes", () => {
  it.each([
    [0, "0 B", "1 KB"],
    [1023, "1023 B", "1 KB"],
    [1536, "1.5 KB", "2 KB"],
    [1024 * 1024 - 1, "1024.0 KB", "1024 KB"],
    [1024 * 1024 * 3.25, "3.3 MB", "3.3 MB"],
  ])("%d bytes: chip %s, total %s", (bytes, chip, total) => {
    expect(chipSize(bytes)).toBe(chip);
    expect(totalSize(bytes)).toBe(total);
  });
});

describe("the page's own errors in Chinese", () => {
  beforeEach(() => void setLocale("zh-CN"));
  afterEach(() => void setLocale("en"));

  it.each([
    [
      "unsupported files",
      (b: FakeBridge) => b.on("list_files", () => []),
      {
        code: "UNSUPPORTED_FORMAT",
        title: "不支持的文件格式",
        detail: "所选文件中没有可以转换的格式。",
        suggested_action:
          "请选择 PDF、DOCX、PPTX、XLSX、EPUB、HTML、CSV、JSON、XML、纯文本、Markdown、图片或音频文件。",
      },
    ],
    [
      "a failed listing",
      (b: FakeBridge) => b.fail("list_files", "Permission denied"),
      {
        code: "INTERNAL_ERROR",
        title: "无法添加文件",
        detail: "Permission denied",
        suggested_action: "请重试。",
      },
    ],
  ])("words %s in Chinese", async (_, script, error) => {
    bridge = script(readyBridge()).install();
    const { shell } = start();
    await shell.addPaths(["/in"]);
    expect(store.get().pageError).toEqual(error);
  });

  it.each([
    [
      "a reply without an error",
      (b: FakeBridge) => b.reply("convert_file", { ok: false, result: null, error: null }),
      {
        code: "UNKNOWN",
        title: "未知错误",
        detail: "没有更多详细信息。",
        suggested_action: "请重试。",
      },
    ],
    [
      "a rejected call",
      (b: FakeBridge) => b.fail("convert_file", "Sidecar exited."),
      {
        code: "INTERNAL_ERROR",
        title: "意外错误",
        detail: "Sidecar exited.",
        suggested_action: "请重新启动应用。",
      },
    ],
  ])("words %s in Chinese", async (_, script, error) => {
    bridge = script(readyBridge()).install();
    const { shell } = start();
    await shell.convertSingleFile("/in/a.docx");
    expect(store.get().pageError).toEqual(error);
  });
});
