// The records that cross the bridge, in the shapes the native side writes them. Keys of records
// are snake_case; command argument keys are camelCase (see commands.ts).

/** The settings record: every key is always present in a reply. */
export interface AppConfig {
  locale: string;
  llm_mode: string;
  local_base_url: string;
  api_type: string;
  api_base_url: string;
  /** Always empty in replies; a non-blank value sent with set_config is a new key to store. */
  api_key: string;
  api_key_configured: boolean;
  cleanup_model: string;
  cleanup_seen: boolean;
  conversion_model: string;
  llm_conversion: boolean;
  extract_images: boolean;
  audio_model: string;
  output_rule: string;
  output_profile: string;
  rag_chunk_size: number;
  rag_chunk_overlap: number;
  rag_chunk_strategy: string;
  rag_include_manifest: boolean;
  output_folder: string;
  naming_template: string;
  naming_case: string;
  open_after_convert: boolean;
}

/** A structured failure carried inside replies and events. */
export interface IpcError {
  code: string;
  title: string;
  detail: string;
  suggested_action: string;
  diagnostics_key?: string;
}

export interface ConvertMeta {
  detected_format: string;
  converter_path: string;
  warnings?: string[];
  assets_folder?: string;
}

export interface ConvertResult {
  markdown: string;
  meta: ConvertMeta;
}

export interface ConvertResponse {
  ok: boolean;
  result: ConvertResult | null;
  error: IpcError | null;
}

export interface CleanupRuleSummary {
  key: string;
  label: string;
  applied: boolean;
  changes: number;
}

export interface CleanupSummary {
  rules: CleanupRuleSummary[];
  char_delta: number;
  line_delta: number;
}

export interface CleanupResult {
  markdown: string;
  summary: CleanupSummary;
  llm_applied: boolean;
  llm_notice: string | null;
}

export interface HealthReport {
  python_version: string;
  markitdown_version: string | null;
  /** Extra name to whether it is usable; the members come in no fixed order. */
  extras: Record<string, boolean>;
}

export interface RuntimeInfo {
  python_version: string;
  sidecar_version: string;
  markitdown_version: string;
  venv_path: string;
}

export interface FormatEntry {
  key: string;
  label: string;
  extensions: string[];
  module: string | null;
  module_version: string | null;
  converter: string | null;
  status: string;
  error: string | null;
  note: string | null;
}

export interface OptionalCapability {
  status: string;
  engine: string;
  size_hint: string;
  note: string;
}

export interface CapabilitiesReport {
  runtime: RuntimeInfo;
  formats: FormatEntry[];
  optional: { ocr: OptionalCapability; audio: OptionalCapability };
}

export interface ProviderCheckResult {
  server?: string;
  reachable: boolean;
  detail: string;
  models?: string[];
  usable: boolean;
}

export interface LegalDocuments {
  license: string;
  notice: string;
  privacy: string;
  third_party: string;
  services: string;
}

export interface ProvisionStatusResult {
  state: "ready" | "not_provisioned";
}

/** An optional engine's state: empty (never installed), "installing", "installed" or "failed". */
export interface OptionalEngineState {
  status: string;
  error: string | null;
}

/** One row of stat_files: `ext` upper-cased, "" when the path has none. */
export interface FileInfo {
  path: string;
  name: string;
  ext: string;
  size: number;
}

export type BatchItemStatus = "pending" | "running" | "done" | "failed" | "cancelled";

export interface BatchItem {
  id: string;
  path: string;
  filename: string;
  status: BatchItemStatus | (string & {});
  output_path?: string;
  error?: IpcError;
  warnings?: string[];
}

export interface BatchStartResult {
  items: BatchItem[];
}

/** A batch's clean-up choice; "none" means no clean-up. */
export interface CleanupOptions {
  method: string;
  rules?: Record<string, boolean>;
}

/** A knowledge-package recipe. */
export interface RagSettings {
  chunkSize: number;
  chunkOverlap: number;
  chunkStrategy: string;
  includeManifest: boolean;
}

// Event payloads.

export interface DownloadDetail {
  label: string;
  received: number;
  total?: number;
  speed: number | null;
}

export interface ProvisionProgress {
  step: string;
  message: string;
  pct: number | null;
  detail?: DownloadDetail;
}

export interface EngineInstallProgress {
  engine: string;
  step: string;
  message: string;
  pct: number | null;
}

/** The sidecar's progress message, forwarded unchanged. */
export interface ConvertProgress {
  type?: string;
  id?: string;
  stage?: string;
  frac?: number;
  [key: string]: unknown;
}

export interface BatchFileStatus {
  id: string;
  status: string;
  frac?: number | null;
  error?: IpcError;
  output_path?: string;
  warnings?: string[];
}

export interface BatchDone {
  done: number;
  failed: number;
  cancelled: number;
  items: BatchItem[];
  cleanup_applied: boolean;
  cleanup_changes: number;
}

export interface DragDropPayload {
  paths: string[];
  position: { x: number; y: number };
}
