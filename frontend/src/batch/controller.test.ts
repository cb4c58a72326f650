import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { BatchDone, BatchItem, BatchStartResult, CommandName } from "../bridge";
import { setLocale } from "../i18n";
import { PageStore, type BatchRow } from "../shell/pageState";
import { shellRecordingUsage } from "../testing/environment";
import { FakeBridge, deferred } from "../testing/fakeBridge";
import { appConfig, batchItem, readyBridge } from "../testing/fixtures";
import {
  CANCEL_FALLBACK_MS,
  applyFileStatus,
  batchFigures,
  failureReport,
  mergeBatchItems,
  phaseAfterDone,
  placeholderRows,
} from "./controller";

let bridge: FakeBridge;
let store: PageStore;
let now: number;

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

function done(items: BatchItem[], patch: Partial<BatchDone> = {}): BatchDone {
  const count = (s: string) => items.filter((i) => i.status === s).length;
  return {
    done: count("done"),
    failed: count("failed"),
    cancelled: count("cancelled"),
    items,
    cleanup_applied: false,
    cleanup_changes: 0,
    ...patch,
  };
}

const failure = (detail: string) => ({
  code: "CONVERSION_FAILED",
  title: "Conversion failed",
  detail,
  suggested_action: "Try again.",
});

function setUp() {
  const { shell, recorded } = shellRecordingUsage(store, () => now);
  return { shell, batch: shell.batch, recorded };
}

/** Stages `paths` as placeholders and starts the batch, as the staging view does. */
function startWith(batch: ReturnType<typeof setUp>["batch"], paths: string[]) {
  store.update({
    batchRows: placeholderRows(paths.map((path) => ({ path, name: path.slice(4) }))),
  });
  return batch.startBatchRun({
    paths,
    outputFolder: "/out",
    outputRule: "fixed_folder",
    cleanup: { method: "rules", rules: { strip_cid: true } },
  });
}

beforeEach(() => {
  // The texts below are the English ones; the Chinese ones have their own cases at the end.
  setLocale("en");
  window.localStorage.clear();
  bridge = readyBridge().install();
  store = new PageStore();
  store.update({
    status: "ready",
    settings: appConfig({ output_profile: "rag", llm_mode: "api" }),
  });
  now = 5_000_000;
});

afterEach(() => {
  bridge.uninstall();
  vi.useRealTimers();
});

describe("row merging", () => {
  it("keeps placeholder rows by path until the reply gives them ids, dropping earlier events", async () => {
    const { batch } = setUp();
    const reply = deferred<BatchStartResult>();
    bridge.on("start_batch", () => reply.promise);
    const starting = startWith(batch, ["/in/f1.txt", "/in/f2.txt", "/in/f3.txt"]);
    expect(store.get().batchPhase).toBe("running");
    batch.fileStatus({ id: "1-1", status: "running", frac: 0.5 });
    const rows = store.get().batchRows!;
    expect(rows.map((r) => [r.id, r.path, r.status])).toEqual([
      [undefined, "/in/f1.txt", "pending"],
      [undefined, "/in/f2.txt", "pending"],
      [undefined, "/in/f3.txt", "pending"],
    ]);
    reply.resolve({ items: [batchItem(1), batchItem(2), batchItem(3)] });
    await starting;
    expect(store.get().batchRows!.map((r) => [r.id, r.status, r.frac])).toEqual([
      ["1-1", "pending", null],
      ["1-2", "pending", null],
      ["1-3", "pending", null],
    ]);
    expect(bridge.argsOf("start_batch")).toEqual([
      {
        files: ["/in/f1.txt", "/in/f2.txt", "/in/f3.txt"],
        outputFolder: "/out",
        outputRule: "fixed_folder",
        outputProfile: "rag",
        ragSettings: {
          chunkSize: 1200,
          chunkOverlap: 120,
          chunkStrategy: "balanced",
          includeManifest: true,
        },
        cleanup: { method: "rules", rules: { strip_cid: true } },
        extractImages: true,
      },
    ]);
  });

  it("never lets a late start reply overwrite rows that already carry its ids", async () => {
    const { batch } = setUp();
    const reply = deferred<BatchStartResult>();
    bridge.on("start_batch", () => reply.promise);
    const starting = startWith(batch, ["/in/f1.txt", "/in/f2.txt"]);
    const final = [
      batchItem(1, { status: "done", output_path: "/out/f1.md" }),
      batchItem(2, { status: "failed", error: failure("bad") }),
    ];
    batch.done(done(final));
    reply.resolve({ items: [batchItem(1), batchItem(2)] });
    await starting;
    expect(store.get().batchRows!.map((r) => [r.id, r.status, r.frac])).toEqual([
      ["1-1", "done", 1],
      ["1-2", "failed", null],
    ]);
    expect(store.get().batchPhase).toBe("done");
  });

  it("takes current rows for known ids and puts kept rows the items do not name first", () => {
    const row = (id: string, status: string): BatchRow => ({
      id,
      path: `/${id}`,
      filename: id,
      status,
      frac: null,
    });
    const current = [row("a", "done"), { ...row("b", "running"), frac: 0.4 }, row("c", "failed")];
    const merged = mergeBatchItems(
      current,
      [row("b", "pending"), row("d", "pending")],
      [row("a", "done"), row("b", "done")],
    );
    expect(merged.map((r) => [r.id, r.status, r.frac])).toEqual([
      ["a", "done", null],
      ["b", "running", 0.4],
      ["d", "pending", null],
    ]);
  });

  it.each([
    ["done without a fraction completes the bar", { status: "done" }, "done", 1],
    ["running without a fraction keeps it", { status: "running" }, "running", 0.25],
    ["running with a fraction takes it", { status: "running", frac: 0.75 }, "running", 0.75],
    ["a null fraction counts as absent", { status: "running", frac: null }, "running", 0.25],
    ["failed keeps the fraction", { status: "failed" }, "failed", 0.25],
  ])("a status event: %s", (_, payload, status, frac) => {
    const rows: BatchRow[] = [
      {
        id: "1-1",
        path: "/a",
        filename: "a",
        status: "running",
        frac: 0.25,
        output_path: "/o/a.md",
        warnings: ["w"],
      },
      { path: "/b", filename: "b", status: "pending", frac: null },
    ];
    const next = applyFileStatus(rows, { id: "1-1", ...payload })!;
    expect(next[0]).toMatchObject({ status, frac, output_path: "/o/a.md", warnings: ["w"] });
    expect(next[1]).toBe(rows[1]);
  });

  it("applies error, output path and warnings when present, and ignores unknown ids", () => {
    const rows: BatchRow[] = [
      { id: "1-1", path: "/a", filename: "a", status: "running", frac: null },
    ];
    const error = failure("broken");
    expect(
      applyFileStatus(rows, { id: "1-1", status: "failed", error, warnings: ["x"] })![0],
    ).toMatchObject({ status: "failed", error, warnings: ["x"] });
    expect(applyFileStatus(rows, { id: "9-9", status: "done" })).toEqual(rows);
    expect(applyFileStatus(null, { id: "1-1", status: "done" })).toBeNull();
  });
});

describe("the end of a batch", () => {
  it.each([
    ["every item cancelled", 0, 0, 3, "cancelled"],
    ["one done, the rest cancelled", 1, 0, 2, "done"],
    ["only failures", 0, 2, 0, "done"],
    ["nothing at all", 0, 0, 0, "done"],
  ])("%s ends in the phase %s", (_, d, f, c, phase) => {
    expect(
      phaseAfterDone({
        done: d,
        failed: f,
        cancelled: c,
        items: [],
        cleanup_applied: false,
        cleanup_changes: 0,
      }),
    ).toBe(phase);
  });

  it("replaces the rows with the final items, records the outcome and opens the folder", async () => {
    store.update({ settings: appConfig({ output_profile: "obsidian", open_after_convert: true }) });
    const { batch, recorded } = setUp();
    bridge.reply("start_batch", { items: [batchItem(1), batchItem(2), batchItem(3)] });
    bridge.reply("open_folder", null);
    await startWith(batch, ["/in/f1.txt", "/in/f2.txt", "/in/f3.txt"]);
    batch.fileStatus({ id: "1-2", status: "running", frac: 0.6 });
    now += 45_000;
    batch.done(
      done(
        [
          batchItem(1, { status: "failed", error: failure("x") }),
          batchItem(2, { status: "done", output_path: "/out/f2.md", warnings: ["empty"] }),
          batchItem(3, { status: "cancelled" }),
        ],
        { cleanup_applied: true, cleanup_changes: 7 },
      ),
    );
    expect(store.get()).toMatchObject({ batchPhase: "done", cleanupApplied: true });
    expect(store.get().batchRows!.map((r) => [r.status, r.frac])).toEqual([
      ["failed", null],
      ["done", 1],
      ["cancelled", null],
    ]);
    await flush();
    expect(bridge.argsOf("open_folder")).toEqual([{ path: "/out/f2.md" }]);
    expect(recorded().filter(([name]) => name.startsWith("batch_"))).toEqual([
      ["batch_started", { countBucket: "2-5", outputProfile: "obsidian", llmMode: "off" }],
      [
        "batch_completed",
        {
          doneBucket: "1",
          failedBucket: "1",
          cancelledBucket: "1",
          outputProfile: "obsidian",
          durationBucket: "30-119s",
        },
      ],
    ]);
  });

  it("opens nothing after a batch without a converted file", async () => {
    store.update({ settings: appConfig({ open_after_convert: true }) });
    const { batch } = setUp();
    batch.done(done([batchItem(1, { status: "failed" })]));
    await flush();
    expect(bridge.argsOf("open_folder")).toEqual([]);
  });
});

describe("starting", () => {
  it("goes back to the idle screen with the error card when the start is refused", async () => {
    const { batch, recorded } = setUp();
    bridge.fail("start_batch", "A batch is already running.");
    await startWith(batch, ["/in/f1.txt", "/in/f2.txt"]);
    expect(store.get()).toMatchObject({
      batchPhase: "idle",
      batchRows: null,
      pageError: {
        code: "INTERNAL_ERROR",
        title: "Could not start batch",
        detail: "A batch is already running.",
        suggested_action: "Restart the app.",
      },
    });
    expect(recorded().at(-1)).toEqual([
      "conversion_failed",
      { flow: "batch_start", errorCode: "BATCH_START_FAILED", durationBucket: "<5s" },
    ]);
  });

  it("does nothing without paths", async () => {
    const { batch } = setUp();
    await batch.startBatchRun({ paths: [], outputFolder: null, outputRule: "x", cleanup: null });
    expect(bridge.commands()).toEqual([]);
    expect(store.get().batchPhase).toBe("idle");
  });
});

describe("retrying the failed files", () => {
  async function finishedBatch() {
    const context = setUp();
    bridge.reply("start_batch", { items: [1, 2, 3, 4, 5].map((n) => batchItem(n)) });
    await startWith(
      context.batch,
      [1, 2, 3, 4, 5].map((n) => `/in/f${n}.txt`),
    );
    context.batch.done(
      done([
        batchItem(1, { status: "done", output_path: "/out/f1.md" }),
        batchItem(2, { status: "failed", error: failure("two") }),
        batchItem(3, { status: "cancelled" }),
        batchItem(4, { status: "failed" }),
        batchItem(5, { status: "done", output_path: "/out/f5.md" }),
      ]),
    );
    return context;
  }

  it("keeps the other rows first and adds the new items after them, with the same settings", async () => {
    const { batch, recorded } = await finishedBatch();
    const reply = deferred<BatchStartResult>();
    bridge.on("retry_failed", () => reply.promise);
    const eventsBefore = recorded().length;
    const retrying = batch.retryFailedItems();
    expect(store.get().batchPhase).toBe("running");
    reply.resolve({
      items: [batchItem(6, { path: "/in/f2.txt" }), batchItem(7, { path: "/in/f4.txt" })],
    });
    await retrying;
    const rows = store.get().batchRows!;
    expect(rows.map((r) => [r.id, r.status])).toEqual([
      ["1-1", "done"],
      ["1-3", "cancelled"],
      ["1-5", "done"],
      ["1-6", "pending"],
      ["1-7", "pending"],
    ]);
    expect(batchFigures(rows).fraction).toBeCloseTo(3 / 5);
    const [args] = bridge.argsOf("retry_failed");
    expect(args).toEqual({
      ...bridge.argsOf("start_batch")[0],
      files: ["/in/f2.txt", "/in/f4.txt"],
    });
    expect(recorded().length).toBe(eventsBefore);

    // The retry's end keeps the rows it did not name in front of its own.
    batch.done(done([batchItem(6, { status: "done" }), batchItem(7, { status: "failed" })]));
    expect(store.get().batchRows!.map((r) => r.id)).toEqual(["1-1", "1-3", "1-5", "1-6", "1-7"]);
  });

  it("leaves the summary as it was when the retry cannot start", async () => {
    const { batch } = await finishedBatch();
    const before = store.get().batchRows;
    bridge.fail("retry_failed", "A batch is already running.");
    await batch.retryFailedItems();
    expect(store.get()).toMatchObject({ batchPhase: "done", batchRows: before });
    expect(store.get().toast?.text).toBe(
      "Could not start the retry: A batch is already running.. The original failures are still listed.",
    );
  });

  it("does nothing without failed rows", async () => {
    const { batch } = setUp();
    store.update({
      batchRows: [{ ...batchItem(1, { status: "done" }), frac: 1 }],
      batchPhase: "done",
    });
    await batch.retryFailedItems();
    expect(bridge.argsOf("retry_failed")).toEqual([]);
    expect(store.get().batchPhase).toBe("done");
  });
});

describe("cancelling", () => {
  it("waits for the batch's own end after a successful cancel", async () => {
    const { batch, recorded } = setUp();
    bridge.reply("start_batch", { items: [batchItem(1), batchItem(2)] });
    bridge.reply("cancel_batch", null);
    await startWith(batch, ["/in/f1.txt", "/in/f2.txt"]);
    now += 7_000;
    await batch.cancelBatchRun();
    expect(store.get().batchPhase).toBe("cancelling");
    expect(recorded().at(-1)).toEqual([
      "batch_cancelled",
      { countBucket: "2-5", durationBucket: "5-29s" },
    ]);
    batch.done(
      done([batchItem(1, { status: "cancelled" }), batchItem(2, { status: "cancelled" })]),
    );
    expect(store.get().batchPhase).toBe("cancelled");
  });

  it("falls back to the summary 10 seconds after a failed cancel, unless the batch ended", async () => {
    vi.useFakeTimers();
    const { batch } = setUp();
    store.update({
      batchRows: [{ ...batchItem(1, { status: "running" }), frac: null }],
      batchPhase: "running",
    });
    bridge.fail("cancel_batch", "No batch is running.");
    await batch.cancelBatchRun();
    vi.advanceTimersByTime(CANCEL_FALLBACK_MS - 1);
    expect(store.get().batchPhase).toBe("cancelling");
    vi.advanceTimersByTime(1);
    expect(store.get().batchPhase).toBe("done");
    expect(store.get().toast?.text).toBe("Cancel did not complete — showing the batch summary.");

    store.update({ batchPhase: "running", toast: null });
    await batch.cancelBatchRun();
    batch.done(done([batchItem(1, { status: "cancelled" })]));
    vi.advanceTimersByTime(CANCEL_FALLBACK_MS);
    expect(store.get()).toMatchObject({ batchPhase: "cancelled", toast: null });
  });
});

describe("closing, folders and documents", () => {
  it("New conversion forgets the batch but keeps the output rule", async () => {
    const { batch } = setUp();
    bridge.reply("start_batch", { items: [batchItem(1)] });
    await startWith(batch, ["/in/f1.txt"]);
    batch.done(
      done([batchItem(1, { status: "done", output_path: "/out/f1.md" })], {
        cleanup_applied: true,
      }),
    );
    store.update({ viewedDocument: { name: "f1.txt", markdown: "# f1" } });
    batch.closeBatch();
    expect(store.get()).toMatchObject({
      batchRows: null,
      keptItems: [],
      batchPhase: "idle",
      cleanupApplied: false,
      viewedDocument: null,
      batchSettings: {
        outputFolder: null,
        outputRule: "fixed_folder",
        outputProfile: "standard",
        cleanup: null,
        ragSettings: {
          chunkSize: 1200,
          chunkOverlap: 120,
          chunkStrategy: "balanced",
          includeManifest: true,
        },
      },
    });
  });

  it("reads a done row's output into the viewer, and explains when it cannot", async () => {
    const { batch } = setUp();
    const row: BatchRow = {
      ...batchItem(1, { status: "done", output_path: "/out/f1.md" }),
      frac: 1,
    };
    bridge.on("read_text_file", ({ path }) => `# read ${path}`);
    await batch.openBatchDocument({ ...row, status: "failed" });
    await batch.openBatchDocument({ ...row, output_path: undefined });
    expect(bridge.argsOf("read_text_file")).toEqual([]);
    await batch.openBatchDocument(row);
    expect(store.get().viewedDocument).toEqual({ name: "f1.txt", markdown: "# read /out/f1.md" });
    batch.closeDocument();
    bridge.fail("read_text_file", "Could not read file: gone");
    await batch.openBatchDocument(row);
    expect(store.get().viewedDocument).toBeNull();
    expect(store.get().toast?.text).toBe(
      "Could not open file: Could not read file: gone. The output may have been moved or deleted.",
    );
  });

  it("opens the folder of the first converted output, and says when it cannot", async () => {
    const { batch } = setUp();
    store.update({
      batchRows: [
        { ...batchItem(1, { status: "failed" }), frac: null },
        { ...batchItem(2, { status: "done" }), frac: 1 },
        { ...batchItem(3, { status: "done", output_path: "/out/f3.md" }), frac: 1 },
      ],
    });
    bridge.fail("open_folder", "Could not open folder: no handler");
    await batch.openOutputFolder();
    expect(bridge.argsOf("open_folder")).toEqual([{ path: "/out/f3.md" }]);
    expect(store.get().toast?.text).toBe(
      "Could not open the folder: Could not open folder: no handler",
    );
  });
});

describe("figures and the failure report", () => {
  it("count finished rows and write one line per failure", () => {
    const rows: BatchRow[] = [
      { ...batchItem(1, { status: "done", warnings: ["no text"] }), frac: 1 },
      { ...batchItem(2, { status: "failed", error: failure("Bad zip") }), frac: null },
      { ...batchItem(3, { status: "failed" }), frac: null },
      { ...batchItem(4, { status: "running" }), frac: 0.2 },
      { ...batchItem(5, { status: "cancelled" }), frac: null },
    ];
    expect(batchFigures(rows)).toEqual({
      done: 1,
      failed: 2,
      cancelled: 1,
      finished: 4,
      withNotices: 1,
      fraction: 0.8,
    });
    expect(batchFigures([]).fraction).toBe(0);
    expect(failureReport(rows)).toBe("f2.txt: Bad zip\nf3.txt: unknown error");
  });
});

describe("in Chinese", () => {
  beforeEach(() => void setLocale("zh-CN"));
  afterEach(() => void setLocale("en"));

  it("words the refused start, the toasts and the failure report in Chinese", async () => {
    const { batch } = setUp();
    bridge.fail("start_batch", "A batch is already running.");
    await startWith(batch, ["/in/f1.txt", "/in/f2.txt"]);
    expect(store.get().pageError).toEqual({
      code: "INTERNAL_ERROR",
      title: "无法开始批量转换",
      detail: "A batch is already running.",
      suggested_action: "请重新启动应用。",
    });

    const row = { ...batchItem(1, { status: "done", output_path: "/out/f1.md" }), frac: 1 };
    store.update({ batchRows: [row], batchPhase: "done" });
    // The native sentence that only restates the toast's own gives way to the system's detail;
    // any other native text stays whole after the label.
    const folder = () => batch.openOutputFolder();
    const file = () => batch.openBatchDocument(row);
    const toasts: [() => Promise<void>, CommandName, string, string][] = [
      [folder, "open_folder", "no handler", "无法打开文件夹。详细信息：no handler"],
      [
        folder,
        "open_folder",
        "Could not open folder: No such file or directory",
        "无法打开文件夹。详细信息：No such file or directory",
      ],
      [
        file,
        "read_text_file",
        "Could not read file: No such file or directory",
        "无法打开文件，输出文件可能已被移动或删除。详细信息：No such file or directory",
      ],
      [
        file,
        "read_text_file",
        "Access denied: this file is outside the app's output directories.",
        "无法打开文件，输出文件可能已被移动或删除。详细信息：" +
          "Access denied: this file is outside the app's output directories.",
      ],
      // Only a prefix is dropped, never the same words further in.
      [
        file,
        "read_text_file",
        "Dialog error: Could not read file: x",
        "无法打开文件，输出文件可能已被移动或删除。详细信息：Dialog error: Could not read file: x",
      ],
    ];
    for (const [act, command, native, text] of toasts) {
      bridge.fail(command, native);
      await act();
      expect(store.get().toast?.text).toBe(text);
    }

    const failed: BatchRow = { ...batchItem(2, { status: "failed" }), frac: null };
    expect(failureReport([row, failed])).toBe("f2.txt: 未知错误");
  });

  it("words the refused retry and a cancel that did not complete in Chinese", async () => {
    const { batch } = setUp();
    bridge.reply("start_batch", { items: [batchItem(1), batchItem(2)] });
    await startWith(batch, ["/in/f1.txt", "/in/f2.txt"]);
    batch.done(done([batchItem(1, { status: "done" }), batchItem(2, { status: "failed" })]));
    bridge.fail("retry_failed", "busy");
    await batch.retryFailedItems();
    expect(store.get().toast?.text).toBe("无法开始重试，原来的失败项仍在列表中。详细信息：busy");

    vi.useFakeTimers();
    store.update({ batchPhase: "running", toast: null });
    bridge.fail("cancel_batch", "No batch is running.");
    await batch.cancelBatchRun();
    vi.advanceTimersByTime(CANCEL_FALLBACK_MS);
    expect(store.get().toast?.text).toBe("取消未能完成，已转到批量汇总。");
  });
});
