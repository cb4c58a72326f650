// The page's state: everything the front end keeps lives here, owned by the page root; views
// receive it and call back.
import type {
  AppConfig,
  BatchItem,
  CleanupSummary,
  FileInfo,
  HealthReport,
  IpcError,
  ProvisionProgress,
  RagSettings,
} from "../bridge";
import { translate } from "../i18n";
import { Store } from "../ui/store";

export type PageStatus = "checking" | "provisioning" | "health-checking" | "ready" | "error";
export type CurrentView = "main" | "diagnostics" | "about";
export type ErrorAction = "Retry" | "Restart";

/** The batch and clean-up output choice of the staging view. */
export interface OutputSetup {
  outputFolder: string | null;
  outputRule: string;
  method: "none" | "rules" | "ai";
  rules: Record<string, boolean>;
}

/** One converted file shown in the result view. */
export interface SingleResult {
  markdown: string;
  detectedFormat: string;
  converterPath: string;
  warnings: string[];
}

export interface CleanupState {
  method: "none" | "rules" | "ai";
  rules: Record<string, boolean>;
  rulesCleaned: string | null;
  rulesSummary: CleanupSummary | null;
  aiCleaned: string | null;
  aiApplied: boolean;
  aiNotice: string | null;
  viewMode: "preview" | "source" | "split" | "changes";
  running: boolean;
}

/** A batch row: the item plus its progress fraction; a placeholder row has no id yet. */
export interface BatchRow extends Omit<BatchItem, "id"> {
  id?: string;
  frac: number | null;
}

export type BatchPhase = "idle" | "running" | "cancelling" | "done" | "cancelled";

/** The settings taken at a batch start and reused by its retry. */
export interface BatchSettings {
  outputFolder: string | null;
  outputRule: string;
  outputProfile: string;
  ragSettings: RagSettings;
  cleanup: { method: string; rules: Record<string, boolean> } | null;
}

export interface ViewedDocument {
  name: string;
  markdown: string;
}

export interface Toast {
  text: string;
  /** False while it fades out. */
  visible: boolean;
}

export interface PageState {
  status: PageStatus;
  view: CurrentView;
  provisioning: ProvisionProgress;
  health: HealthReport | null;
  settings: AppConfig | null;
  errorText: string;
  errorAction: ErrorAction;
  /** The error came from a missing Python environment: the screen also offers the repair. */
  errorOffersRepair: boolean;
  highlight: string | null;
  toast: Toast | null;
  mounted: boolean;
  privacyAccepted: boolean;
  telemetryEnabled: boolean;

  // Intake
  stagedFiles: FileInfo[];
  outputSetup: OutputSetup;
  converting: boolean;
  stage: string;
  sourcePath: string;
  pageError: IpcError | null;
  cancelledNotice: boolean;

  // Result
  singleResult: SingleResult | null;
  cleanup: CleanupState;
  sourceStem: string;

  // Batch
  batchRows: BatchRow[] | null;
  batchPhase: BatchPhase;
  keptItems: BatchRow[];
  batchSettings: BatchSettings;
  cleanupApplied: boolean;
  viewedDocument: ViewedDocument | null;
}

/** The clean-up rules in display order. */
export const CLEANUP_RULES = [
  "strip_cid",
  "dedup_lines",
  "repair_lines",
  "collapse_blanks",
  "detect_headings",
] as const;

/** The rules' defaults for a source format: the first three only for PDF, the last two always. */
export function cleanupRuleDefaults(format: string): Record<string, boolean> {
  const pdf = format.toLowerCase().includes("pdf");
  return {
    strip_cid: pdf,
    dedup_lines: pdf,
    repair_lines: pdf,
    collapse_blanks: true,
    detect_headings: true,
  };
}

export function freshCleanupState(format: string): CleanupState {
  return {
    method: "none",
    rules: cleanupRuleDefaults(format),
    rulesCleaned: null,
    rulesSummary: null,
    aiCleaned: null,
    aiApplied: false,
    aiNotice: null,
    viewMode: "preview",
    running: false,
  };
}

/** The output set-up for a rule and a folder (an empty folder counts as none). */
export function defaultOutputSetup(rule?: string | null, folder?: string | null): OutputSetup {
  return {
    outputFolder: folder ? folder : null,
    outputRule: rule || "next_to_source",
    method: "none",
    rules: cleanupRuleDefaults("pdf"),
  };
}

export const DEFAULT_RAG_SETTINGS: RagSettings = {
  chunkSize: 1200,
  chunkOverlap: 120,
  chunkStrategy: "balanced",
  includeManifest: true,
};

export function defaultBatchSettings(outputRule = "next_to_source"): BatchSettings {
  return {
    outputFolder: null,
    outputRule,
    outputProfile: "standard",
    ragSettings: { ...DEFAULT_RAG_SETTINGS },
    cleanup: null,
  };
}

export function initialPageState(): PageState {
  return {
    status: "checking",
    view: "main",
    provisioning: { step: "", message: translate("provision.starting"), pct: 0 },
    health: null,
    settings: null,
    errorText: "",
    errorAction: "Retry",
    errorOffersRepair: false,
    highlight: null,
    toast: null,
    mounted: false,
    privacyAccepted: false,
    telemetryEnabled: false,

    stagedFiles: [],
    outputSetup: defaultOutputSetup(),
    converting: false,
    stage: "preflight",
    sourcePath: "",
    pageError: null,
    cancelledNotice: false,

    singleResult: null,
    cleanup: freshCleanupState(""),
    sourceStem: "output",

    batchRows: null,
    batchPhase: "idle",
    keptItems: [],
    batchSettings: defaultBatchSettings(),
    cleanupApplied: false,
    viewedDocument: null,
  };
}

/** Holds the page state; the page root renders from it and re-renders on every change. */
export class PageStore extends Store<PageState> {
  constructor(initial: PageState = initialPageState()) {
    super(initial);
  }
}
