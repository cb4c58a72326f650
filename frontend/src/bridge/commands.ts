// Every command the page may invoke and every event it may listen to, each with its argument and
// reply (or payload) records. The bridge's functions are typed from these maps, so a misspelt name
// or a wrong argument fails the type check.
import type {
  AppConfig,
  BatchDone,
  BatchFileStatus,
  BatchStartResult,
  CapabilitiesReport,
  CleanupOptions,
  CleanupResult,
  ConvertProgress,
  ConvertResponse,
  DragDropPayload,
  EngineInstallProgress,
  FileInfo,
  HealthReport,
  LegalDocuments,
  OptionalEngineState,
  ProviderCheckResult,
  ProvisionProgress,
  ProvisionStatusResult,
  RagSettings,
} from "./records";

type NoArgs = Record<string, never>;

/** Arguments of start_batch and retry_failed; optional keys may be sent as null. */
export interface BatchArgs {
  files: string[];
  outputFolder?: string | null;
  outputRule?: string | null;
  outputProfile?: string | null;
  ragSettings?: RagSettings | null;
  cleanup?: CleanupOptions | null;
  extractImages?: boolean | null;
}

export interface SaveMarkdownArgs {
  content: string;
  suggestedName: string;
  sourcePath?: string | null;
  extractImages?: boolean | null;
  manifest?: string | null;
  outputProfile?: string | null;
}

export type ProviderKind = "local" | "api_openai_compat" | "api_anthropic";

export interface Commands {
  // Provisioning
  get_provision_status: { args: NoArgs; reply: ProvisionStatusResult };
  start_provision: { args: { force: boolean }; reply: null };
  optional_engine_status: { args: { engine: string }; reply: OptionalEngineState };
  install_engine: { args: { engine: string }; reply: null };
  // Conversion engine
  run_health_check: { args: NoArgs; reply: HealthReport };
  get_capabilities: { args: NoArgs; reply: CapabilitiesReport };
  check_provider: {
    args: { provider: ProviderKind; baseUrl: string; key: string };
    reply: ProviderCheckResult;
  };
  convert_file: { args: { path: string }; reply: ConvertResponse };
  cancel_conversion: { args: NoArgs; reply: null };
  cleanup_markdown: {
    args: {
      markdown: string;
      sourceFormat: string;
      method: "rules" | "ai";
      rules: Record<string, boolean>;
    };
    reply: CleanupResult;
  };
  save_markdown: { args: SaveMarkdownArgs; reply: boolean };
  // Settings
  get_config: { args: NoArgs; reply: AppConfig };
  set_config: { args: { config: AppConfig }; reply: AppConfig };
  clear_api_key: { args: NoArgs; reply: AppConfig };
  // Files and folders
  pick_file: { args: NoArgs; reply: string | null };
  pick_folder: { args: NoArgs; reply: string | null };
  list_files: { args: { paths: string[] }; reply: string[] };
  stat_files: { args: { paths: string[] }; reply: FileInfo[] };
  read_text_file: { args: { path: string }; reply: string };
  open_folder: { args: { path: string }; reply: null };
  get_legal_documents: { args: NoArgs; reply: LegalDocuments };
  // Batches
  start_batch: { args: BatchArgs; reply: BatchStartResult };
  retry_failed: { args: BatchArgs; reply: BatchStartResult };
  cancel_batch: { args: NoArgs; reply: null };
}

export type CommandName = keyof Commands;
export type CommandArgs<C extends CommandName> = Commands[C]["args"];
export type CommandReply<C extends CommandName> = Commands[C]["reply"];

/** The argument list of `invoke` for a command: nothing at all for commands without arguments. */
export type InvokeArgs<C extends CommandName> =
  CommandArgs<C> extends NoArgs ? [] : [args: CommandArgs<C>];

// The window's file drag-and-drop events.
export const DRAG_ENTER = "quibex://drag-enter";
export const DRAG_LEAVE = "quibex://drag-leave";
export const DRAG_DROP = "quibex://drag-drop";

export interface Events {
  "provision:progress": ProvisionProgress;
  "engine:install-progress": EngineInstallProgress;
  "convert:progress": ConvertProgress;
  "batch:file-status": BatchFileStatus;
  "batch:done": BatchDone;
  [DRAG_ENTER]: DragDropPayload;
  [DRAG_LEAVE]: null;
  [DRAG_DROP]: DragDropPayload;
}

export type EventName = keyof Events;
