// Intake: gathering files into the staging list, starting one conversion (or handing several
// to the batch), and what the single conversion's reply does to the page.
import { placeholderRows, type BatchStart } from "../batch/controller";
import { errorText, invoke, type FileInfo, type IpcError } from "../bridge";
import { translate } from "../i18n";
import { countBucket, durationBucket, formatOfPath } from "../metrics/buckets";
import { nameParts } from "../knowledge";
import { byteSize } from "../ui/sizes";
import {
  defaultOutputSetup,
  freshCleanupState,
  type OutputSetup,
  type PageStore,
} from "../shell/pageState";
import type { ShellEnvironment } from "../shell/environment";

export const DOCUMENT_EXTENSIONS = [
  "pdf",
  "docx",
  "pptx",
  "xlsx",
  "xls",
  "xlsb",
  "ods",
  "html",
  "htm",
  "csv",
  "json",
  "xml",
  "epub",
  "txt",
  "md",
  "markdown",
] as const;
export const IMAGE_EXTENSIONS = [
  "jpg",
  "jpeg",
  "png",
  "gif",
  "webp",
  "tiff",
  "tif",
  "bmp",
] as const;
export const AUDIO_EXTENSIONS = ["mp3", "wav", "m4a", "ogg", "flac", "aac"] as const;
/** The 30 accepted extensions in the order the open-file filter lists them. */
export const SUPPORTED_EXTENSIONS: readonly string[] = [
  ...DOCUMENT_EXTENSIONS,
  ...IMAGE_EXTENSIONS,
  ...AUDIO_EXTENSIONS,
];

const inGroup = (group: readonly string[], ext: string) => group.includes(ext.toLowerCase());
export const isImageExtension = (ext: string) => inGroup(IMAGE_EXTENSIONS, ext);
export const isAudioExtension = (ext: string) => inGroup(AUDIO_EXTENSIONS, ext);
/** Images go through OCR and audio through transcription: both take long. */
export const needsHeavyProcessing = (file: FileInfo) =>
  isImageExtension(file.ext) || isAudioExtension(file.ext);

// The page's own errors are worded in the language the page speaks when they happen.
export const unsupportedFiles = (): IpcError => ({
  code: "UNSUPPORTED_FORMAT",
  title: translate("error.unsupported.title"),
  detail: translate("error.unsupported.detail"),
  suggested_action: translate("error.unsupported.action"),
});

const unknownError = (): IpcError => ({
  code: "UNKNOWN",
  title: translate("error.unknown"),
  detail: translate("error.noDetails"),
  suggested_action: translate("error.tryAgain"),
});

/** How long the "Conversion cancelled" notice stays. */
export const CANCELLED_NOTICE_MS = 2000;

/** A staged file's size on its chip: bytes, then KB or MB with one decimal. */
export function chipSize(bytes: number): string {
  return byteSize(bytes, [1, 1]);
}

/** The staged files' total: at least 1 KB, whole KB below a megabyte, else MB with one decimal. */
export function totalSize(bytes: number): string {
  return byteSize(Math.max(bytes, 1024), [0, 1]);
}

/** The clean-up choice handed to a batch. */
export interface CleanupChoice {
  method: string;
  rules: Record<string, boolean>;
}

/** Hands several files to the batch controller; their placeholder rows are already shown. */
export type BatchRunStarter = (start: BatchStart) => void;

export function createIntake(
  store: PageStore,
  env: ShellEnvironment,
  startBatchRun: BatchRunStarter,
) {
  const record = (name: string, properties?: Record<string, unknown>) =>
    env.metrics.record(name, properties);
  let cancelledTimer: unknown = null;

  async function addPaths(paths: string[]): Promise<void> {
    if (paths.length === 0) return;
    store.update({ pageError: null });
    try {
      const listed = await invoke("list_files", { paths });
      if (listed.length === 0) {
        store.update({ pageError: unsupportedFiles() });
        return;
      }
      const staged = new Set(store.get().stagedFiles.map((f) => f.path));
      const fresh = [...new Set(listed)].filter((p) => !staged.has(p));
      if (fresh.length === 0) return;
      const infos = await invoke("stat_files", { paths: fresh });
      // Another add may have staged some of these meanwhile; a path is staged once.
      store.update((page) => {
        const now = new Set(page.stagedFiles.map((f) => f.path));
        const added = infos.filter((f) => !now.has(f.path) && now.add(f.path));
        return { stagedFiles: [...page.stagedFiles, ...added] };
      });
    } catch (error) {
      store.update({
        pageError: {
          code: "INTERNAL_ERROR",
          title: translate("error.addFailed"),
          detail: errorText(error),
          suggested_action: translate("error.tryAgain"),
        },
      });
    }
  }

  function removeStagedFile(path: string) {
    store.update((page) => ({ stagedFiles: page.stagedFiles.filter((f) => f.path !== path) }));
  }

  /** Clear all: the list emptied and the output set-up back to the saved defaults. */
  function clearStagedFiles() {
    store.update((page) => ({
      stagedFiles: [],
      outputSetup: defaultOutputSetup(page.settings?.output_rule, page.settings?.output_folder),
    }));
  }

  function setOutputSetup(patch: Partial<OutputSetup>) {
    store.update((page) => ({ outputSetup: { ...page.outputSetup, ...patch } }));
  }

  function dismissPageError() {
    store.update({ pageError: null });
  }

  function showCancelledNotice() {
    if (cancelledTimer !== null) env.clearTimeout(cancelledTimer);
    store.update({ cancelledNotice: true });
    cancelledTimer = env.setTimeout(() => {
      cancelledTimer = null;
      store.update({ cancelledNotice: false });
    }, CANCELLED_NOTICE_MS);
  }

  async function convertSingleFile(path: string): Promise<void> {
    const start = env.now();
    const format = formatOfPath(path);
    store.update({
      singleResult: null,
      pageError: null,
      converting: true,
      stage: "preflight",
      sourcePath: path,
    });
    record("conversion_started", {
      flow: "single",
      format,
      llmMode: store.get().settings?.llm_mode ?? "off",
    });
    let response;
    try {
      response = await invoke("convert_file", { path });
    } catch (error) {
      store.update({
        converting: false,
        stage: "preflight",
        pageError: {
          code: "INTERNAL_ERROR",
          title: translate("error.unexpected"),
          detail: errorText(error),
          suggested_action: translate("error.restartApp"),
        },
      });
      record("conversion_failed", {
        flow: "single",
        format,
        errorCode: "INTERNAL_ERROR",
        durationBucket: durationBucket(start, env.now()),
      });
      return;
    }
    store.update({ converting: false, stage: "preflight" });
    const duration = durationBucket(start, env.now());
    if (response?.ok && response.result) {
      const { markdown, meta } = response.result;
      const warnings = meta?.warnings ?? [];
      const detectedFormat = meta?.detected_format ?? "";
      store.update({
        singleResult: {
          markdown: markdown ?? "",
          detectedFormat,
          converterPath: meta?.converter_path ?? "",
          warnings,
        },
        cleanup: freshCleanupState(detectedFormat),
        sourceStem: nameParts(path).stem,
      });
      record("conversion_completed", {
        flow: "single",
        format: detectedFormat,
        warningBucket: countBucket(warnings.length),
        durationBucket: duration,
      });
    } else if (response?.error?.code === "CANCELLED") {
      showCancelledNotice();
      record("conversion_cancelled", { flow: "single", format, durationBucket: duration });
    } else {
      const error = response?.error ?? unknownError();
      store.update({ pageError: error });
      record("conversion_failed", {
        flow: "single",
        format,
        errorCode: error.code,
        durationBucket: duration,
      });
    }
  }

  /** Convert: one staged file converts here; several go to the batch. */
  async function convertStagedFiles(
    outputFolder: string | null,
    outputRule: string,
    cleanup: CleanupChoice,
  ): Promise<void> {
    const files = store.get().stagedFiles;
    if (files.length === 0) return;
    if (files.length === 1) {
      store.update({ stagedFiles: [] });
      await convertSingleFile(files[0].path);
      return;
    }
    store.update({ batchRows: placeholderRows(files), stagedFiles: [] });
    startBatchRun({
      paths: files.map((f) => f.path),
      outputFolder,
      outputRule,
      cleanup: { method: cleanup.method, rules: { ...cleanup.rules } },
    });
  }

  function cancelConversion() {
    invoke("cancel_conversion").catch(() => {});
  }

  /** The result view's Open new: a picked file converts at once, without staging. */
  async function openNewFile(): Promise<void> {
    let path: string | null;
    try {
      path = await invoke("pick_file");
    } catch {
      return;
    }
    if (!path) return;
    store.update({ singleResult: null, pageError: null });
    await convertSingleFile(path);
  }

  return {
    addPaths,
    removeStagedFile,
    clearStagedFiles,
    setOutputSetup,
    dismissPageError,
    convertSingleFile,
    convertStagedFiles,
    cancelConversion,
    openNewFile,
  };
}
