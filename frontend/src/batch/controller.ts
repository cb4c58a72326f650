// The batch controller: one row per file of the running batch, the native side's replies and
// events merged into them by id, and the batch's cancel, retry, folder and read-back actions.
// Rows live in the page state; the batch views only show them and call back.
import {
  errorText,
  invoke,
  type BatchArgs,
  type BatchDone,
  type BatchFileStatus,
  type BatchItem,
} from "../bridge";
import { getLocale, translate } from "../i18n";
import { countBucket, durationBucket } from "../metrics/buckets";
import {
  defaultBatchSettings,
  type BatchPhase,
  type BatchRow,
  type BatchSettings,
  type PageStore,
} from "../shell/pageState";
import { knowledgeSettings, outputProfileInForce } from "../shell/viewRules";

/** How long a failed cancel waits for the batch's own end before showing the summary. */
export const CANCEL_FALLBACK_MS = 10_000;

export interface BatchDeps {
  record(name: string, properties?: Record<string, unknown>): void;
  showToast(text: string): void;
  now(): number;
  setTimeout(handler: () => void, ms: number): unknown;
}

/** What the staging view hands over when it converts several files. */
export interface BatchStart {
  paths: string[];
  outputFolder: string | null;
  outputRule: string;
  cleanup: { method: string; rules: Record<string, boolean> } | null;
}

// The native side words a failed read-back or reveal as its own sentence before the system's
// detail ("Could not read file: No such file or directory"). The toast's sentence already says
// what failed: other languages keep only the system's detail after it.
const RESTATED_PREFIXES = ["Could not read file: ", "Could not open folder: "];

/** A native failure text as the toast shows it after its own sentence and detail label. */
export function systemDetail(text: string): string {
  if (getLocale() === "en") return text;
  const prefix = RESTATED_PREFIXES.find((p) => text.startsWith(p));
  return prefix ? text.slice(prefix.length) : text;
}

/** The rows shown before the native side has answered: identified by their path, no id yet. */
export function placeholderRows(files: ReadonlyArray<{ path: string; name: string }>): BatchRow[] {
  return files.map((f) => ({ path: f.path, filename: f.name, status: "pending", frac: null }));
}

export function rowsFromItems(items: ReadonlyArray<BatchItem>, done = false): BatchRow[] {
  return items.map((item) => ({ ...item, frac: done && item.status === "done" ? 1 : null }));
}

/** A row's identity: its id once it has one, else its path. */
export function rowKey(row: BatchRow): string {
  return row.id !== undefined ? `id:${row.id}` : `path:${row.path}`;
}

/**
 * The rows after a start or retry reply: kept rows the reply does not name, then one row per
 * new item, where a current row that already carries the item's id wins over the item.
 */
export function mergeBatchItems(
  current: ReadonlyArray<BatchRow> | null,
  items: ReadonlyArray<BatchRow>,
  kept: ReadonlyArray<BatchRow>,
): BatchRow[] {
  const byId = new Map<string, BatchRow>();
  for (const row of current ?? []) if (row.id !== undefined) byId.set(row.id, row);
  const newIds = new Set(items.map((item) => item.id));
  const merged = items.map((item) => (item.id !== undefined && byId.get(item.id)) || item);
  return [...kept.filter((row) => !newIds.has(row.id)), ...merged];
}

/** One file's change; rows without that id (placeholders included) are left as they are. */
export function applyFileStatus(
  rows: ReadonlyArray<BatchRow> | null,
  payload: BatchFileStatus,
): BatchRow[] | null {
  if (!rows) return null;
  return rows.map((row) => {
    if (row.id === undefined || row.id !== payload.id) return row;
    const frac =
      typeof payload.frac === "number" ? payload.frac : payload.status === "done" ? 1 : row.frac;
    return {
      ...row,
      status: payload.status,
      frac,
      error: payload.error ?? row.error,
      output_path: payload.output_path ?? row.output_path,
      warnings: payload.warnings ?? row.warnings,
    };
  });
}

/** The rows after the batch's end: kept rows it does not name, then its final items. */
export function rowsAfterDone(kept: ReadonlyArray<BatchRow>, payload: BatchDone): BatchRow[] {
  return mergeBatchItems(null, rowsFromItems(payload.items, true), kept);
}

/** A batch in which nothing was converted or failed but something was cancelled ends cancelled. */
export function phaseAfterDone(payload: BatchDone): BatchPhase {
  return payload.done + payload.failed === 0 && payload.cancelled > 0 ? "cancelled" : "done";
}

export interface BatchFigures {
  done: number;
  failed: number;
  cancelled: number;
  finished: number;
  withNotices: number;
  /** Finished rows over all rows; 0 without rows. */
  fraction: number;
}

export function batchFigures(rows: ReadonlyArray<BatchRow>): BatchFigures {
  const count = (test: (row: BatchRow) => boolean) => rows.filter(test).length;
  const finished = count((r) => r.status !== "pending" && r.status !== "running");
  return {
    done: count((r) => r.status === "done"),
    failed: count((r) => r.status === "failed"),
    cancelled: count((r) => r.status === "cancelled"),
    finished,
    withNotices: count((r) => r.status === "done" && (r.warnings?.length ?? 0) > 0),
    fraction: rows.length === 0 ? 0 : finished / rows.length,
  };
}

/** The clipboard text of "Copy failures": one line per failed row. */
export function failureReport(rows: ReadonlyArray<BatchRow>): string {
  return rows
    .filter((r) => r.status === "failed")
    .map((r) => `${r.filename}: ${r.error?.detail || translate("batch.unknownError")}`)
    .join("\n");
}

export type BatchController = ReturnType<typeof createBatchController>;

export function createBatchController(store: PageStore, deps: BatchDeps) {
  let startedAt = deps.now();

  function args(files: string[], remembered: BatchSettings): BatchArgs {
    return {
      files,
      outputFolder: remembered.outputFolder,
      outputRule: remembered.outputRule,
      outputProfile: remembered.outputProfile,
      ragSettings: remembered.ragSettings,
      cleanup: remembered.cleanup,
      extractImages: store.get().settings?.extract_images ?? true,
    };
  }

  /** Starts the batch of the staged files; their placeholder rows are already shown. */
  async function startBatchRun(start: BatchStart): Promise<void> {
    if (start.paths.length === 0) return;
    const settings = store.get().settings;
    const remembered: BatchSettings = {
      outputFolder: start.outputFolder,
      outputRule: start.outputRule,
      outputProfile: outputProfileInForce(settings),
      ragSettings: knowledgeSettings(settings),
      cleanup: start.cleanup,
    };
    store.update({
      batchSettings: remembered,
      cleanupApplied: false,
      keptItems: [],
      batchPhase: "running",
    });
    startedAt = deps.now();
    deps.record("batch_started", {
      countBucket: countBucket(start.paths.length),
      outputProfile: remembered.outputProfile,
      llmMode: settings?.llm_mode || "off",
    });
    let items: BatchItem[];
    try {
      items = (await invoke("start_batch", args(start.paths, remembered))).items;
    } catch (error) {
      store.update({
        batchPhase: "idle",
        batchRows: null,
        pageError: {
          code: "INTERNAL_ERROR",
          title: translate("batch.startFailed"),
          detail: errorText(error),
          suggested_action: translate("error.restartApp"),
        },
      });
      deps.record("conversion_failed", {
        flow: "batch_start",
        errorCode: "BATCH_START_FAILED",
        durationBucket: durationBucket(startedAt, deps.now()),
      });
      return;
    }
    store.update((page) => ({
      batchRows: mergeBatchItems(page.batchRows, rowsFromItems(items), []),
    }));
  }

  function fileStatus(payload: BatchFileStatus): void {
    const rows = store.get().batchRows;
    if (rows) store.update({ batchRows: applyFileStatus(rows, payload) });
  }

  function done(payload: BatchDone): void {
    const page = store.get();
    store.update({
      batchRows: rowsAfterDone(page.keptItems, payload),
      cleanupApplied: payload.cleanup_applied,
      batchPhase: phaseAfterDone(payload),
    });
    deps.record("batch_completed", {
      doneBucket: countBucket(payload.done),
      failedBucket: countBucket(payload.failed),
      cancelledBucket: countBucket(payload.cancelled),
      outputProfile: page.batchSettings.outputProfile,
      durationBucket: durationBucket(startedAt, deps.now()),
    });
    if (payload.done > 0 && store.get().settings?.open_after_convert) void openOutputFolder();
  }

  async function cancelBatchRun(): Promise<void> {
    store.update({ batchPhase: "cancelling" });
    deps.record("batch_cancelled", {
      countBucket: countBucket(store.get().batchRows?.length ?? 0),
      durationBucket: durationBucket(startedAt, deps.now()),
    });
    try {
      await invoke("cancel_batch");
    } catch {
      // The batch's own end normally follows; without it the summary shows what is known.
      deps.setTimeout(() => {
        if (store.get().batchPhase !== "cancelling") return;
        store.update({ batchPhase: "done" });
        deps.showToast(translate("batch.cancelIncomplete"));
      }, CANCEL_FALLBACK_MS);
    }
  }

  /** Runs the failed files again with the settings of the last start. */
  async function retryFailedItems(): Promise<void> {
    const page = store.get();
    const rows = page.batchRows ?? [];
    const paths = rows.filter((r) => r.status === "failed").map((r) => r.path);
    if (paths.length === 0) return;
    store.update({
      keptItems: rows.filter((r) => r.status !== "failed"),
      batchPhase: "running",
    });
    let items: BatchItem[];
    try {
      items = (await invoke("retry_failed", args(paths, page.batchSettings))).items;
    } catch (error) {
      store.update({ batchPhase: "done" });
      deps.showToast(translate("batch.retryStartFailed", { error: errorText(error) }));
      return;
    }
    store.update((now) => ({
      batchRows: mergeBatchItems(now.batchRows, rowsFromItems(items), now.keptItems),
    }));
  }

  /** "New conversion": back to the idle screen; the output rule stays as it was. */
  function closeBatch(): void {
    store.update((page) => ({
      batchRows: null,
      keptItems: [],
      batchPhase: "idle",
      batchSettings: defaultBatchSettings(page.batchSettings.outputRule),
      cleanupApplied: false,
      viewedDocument: null,
    }));
  }

  async function openOutputFolder(): Promise<void> {
    const row = store.get().batchRows?.find((r) => r.status === "done" && r.output_path);
    if (!row?.output_path) return;
    try {
      await invoke("open_folder", { path: row.output_path });
    } catch (error) {
      deps.showToast(
        translate("batch.openFolderFailed", { error: systemDetail(errorText(error)) }),
      );
    }
  }

  async function openBatchDocument(row: BatchRow): Promise<void> {
    if (row.status !== "done" || !row.output_path) return;
    try {
      const markdown = await invoke("read_text_file", { path: row.output_path });
      store.update({ viewedDocument: { name: row.filename, markdown } });
    } catch (error) {
      deps.showToast(translate("batch.openFileFailed", { error: systemDetail(errorText(error)) }));
    }
  }

  function closeDocument(): void {
    store.update({ viewedDocument: null });
  }

  return {
    startBatchRun,
    fileStatus,
    done,
    cancelBatchRun,
    retryFailedItems,
    closeBatch,
    openOutputFolder,
    openBatchDocument,
    closeDocument,
  };
}
