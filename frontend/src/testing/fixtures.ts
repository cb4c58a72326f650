// Records the fake native side answers with by default.
import type { AppConfig, BatchItem, FileInfo, HealthReport, LegalDocuments } from "../bridge";
import { lastSegment } from "../knowledge/text";
import { FakeBridge } from "./fakeBridge";

export function appConfig(patch: Partial<AppConfig> = {}): AppConfig {
  return {
    locale: "en",
    llm_mode: "off",
    local_base_url: "http://127.0.0.1:11434",
    api_type: "openai_compat",
    api_base_url: "https://api.openai.com/v1",
    api_key: "",
    api_key_configured: false,
    cleanup_model: "",
    cleanup_seen: false,
    conversion_model: "",
    llm_conversion: false,
    extract_images: true,
    audio_model: "base",
    output_rule: "next_to_source",
    output_profile: "standard",
    rag_chunk_size: 1200,
    rag_chunk_overlap: 120,
    rag_chunk_strategy: "balanced",
    rag_include_manifest: true,
    output_folder: "",
    naming_template: "{stem}",
    naming_case: "keep",
    open_after_convert: false,
    ...patch,
  };
}

/** The `n`th file of batch 1, pending: /in/f{n}.txt. */
export function batchItem(n: number, patch: Partial<BatchItem> = {}): BatchItem {
  return {
    id: `1-${n}`,
    path: `/in/f${n}.txt`,
    filename: `f${n}.txt`,
    status: "pending",
    ...patch,
  };
}

/** The description the native side gives of the file at `path`: its name and upper-case extension. */
export function fileInfo(path: string, size: number): FileInfo {
  const name = lastSegment(path);
  const dot = name.lastIndexOf(".");
  return { path, name, ext: dot > 0 ? name.slice(dot + 1).toUpperCase() : "", size };
}

export const healthyReport: HealthReport = {
  python_version: "3.12.8",
  markitdown_version: "0.1.1",
  extras: { pdf: true, docx: true, pptx: true, xlsx: true, xls: true, epub: true },
};

export const legalDocuments: LegalDocuments = {
  license: "MIT License <text>",
  notice: "Copyright notice",
  privacy: "# Privacy\n\nNothing leaves <b>your</b> computer.",
  third_party: "Third-party licenses",
  services: "Third-party services",
};

/** A native side on which the environment is ready and every start-up command succeeds. */
export function readyBridge(config: AppConfig = appConfig()): FakeBridge {
  return new FakeBridge()
    .reply("get_provision_status", { state: "ready" })
    .reply("start_provision", null)
    .reply("run_health_check", healthyReport)
    .reply("get_config", config)
    .on("set_config", ({ config }) => config)
    .reply("get_legal_documents", legalDocuments);
}
