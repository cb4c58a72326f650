// Which view fills the main area, and the values derived from the page state.
import type { AppConfig, HealthReport, RagSettings } from "../bridge";
import { normalizeRagSettings } from "../knowledge";
import type { PageState } from "./pageState";

export type MainView =
  | "checking"
  | "provisioning"
  | "settings"
  | "about"
  | "document"
  | "batch-summary"
  | "batch-progress"
  | "result"
  | "converting"
  | "staging"
  | "idle"
  | "error";

/** The first rule that holds decides what the main area shows. */
export function mainView(page: PageState): MainView {
  const { status } = page;
  if (status === "checking" || status === "health-checking") return "checking";
  if (status === "provisioning") return "provisioning";
  if (status === "ready") {
    if (page.view === "diagnostics" && page.settings) return "settings";
    if (page.view === "about") return "about";
    if (page.viewedDocument) return "document";
    if (page.batchRows) {
      return page.batchPhase === "done" || page.batchPhase === "cancelled"
        ? "batch-summary"
        : "batch-progress";
    }
    if (page.singleResult) return "result";
    if (page.converting) return "converting";
    if (page.stagedFiles.length > 0) return "staging";
    return "idle";
  }
  return "error";
}

/** The health extras shown by the shell, in order, with their labels: names, or a text's key. */
export const DISPLAYED_EXTRAS: ReadonlyArray<readonly [key: string, label: string]> = [
  ["pdf", "PDF"],
  ["docx", "app.wordDocuments"],
  ["pptx", "PowerPoint"],
  ["xlsx", "Excel (.xlsx)"],
  ["xls", "Excel (.xls)"],
  ["epub", "EPUB"],
];

/** A report with a MarkItDown version in which every extra (shown or not) is usable. */
export function allHealthy(health: HealthReport | null): boolean {
  return (
    !!health &&
    !!health.markitdown_version &&
    Object.values(health.extras ?? {}).every((ok) => ok === true)
  );
}

/** The dependency footer: only on the idle main screen of a ready page with a report. */
export function footerShown(page: PageState): boolean {
  return (
    page.status === "ready" &&
    page.health !== null &&
    page.view === "main" &&
    !page.batchRows &&
    page.stagedFiles.length === 0 &&
    !page.singleResult &&
    !page.converting
  );
}

export function outputProfileInForce(settings: AppConfig | null): string {
  return settings?.output_profile || "standard";
}

/** The knowledge-package settings in force, from the saved recipe. */
export function knowledgeSettings(settings: AppConfig | null): RagSettings {
  return normalizeRagSettings({
    chunkSize: settings?.rag_chunk_size,
    chunkOverlap: settings?.rag_chunk_overlap,
    chunkStrategy: settings?.rag_chunk_strategy,
    includeManifest: settings?.rag_include_manifest,
  });
}
