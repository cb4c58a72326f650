import { describe, expect, it } from "vitest";
import type { AppConfig, FileInfo, HealthReport } from "../bridge";
import { initialPageState, type PageState } from "./pageState";
import { allHealthy, footerShown, knowledgeSettings, mainView, type MainView } from "./viewRules";

const settings = { locale: "en", output_profile: "standard" } as AppConfig;
const file: FileInfo = { path: "/d/a.pdf", name: "a.pdf", ext: "PDF", size: 10 };
const health: HealthReport = {
  python_version: "3.12.1",
  markitdown_version: "0.1.0",
  extras: { pdf: true },
};
const row = { path: "/d/a.pdf", filename: "a.pdf", status: "pending", frac: null };

function page(patch: Partial<PageState>): PageState {
  return { ...initialPageState(), ...patch };
}

// Every state that sets up one rule also holds what the rules below it look at, so each case
// shows that the earlier rule wins.
const everything: Partial<PageState> = {
  settings,
  view: "diagnostics",
  viewedDocument: { name: "a.md", markdown: "# a" },
  batchRows: [row],
  batchPhase: "done",
  singleResult: { markdown: "", detectedFormat: "pdf", converterPath: "", warnings: [] },
  converting: true,
  stagedFiles: [file],
};

describe("mainView", () => {
  it.each<[string, Partial<PageState>, MainView]>([
    ["checking", { ...everything, status: "checking" }, "checking"],
    ["health-checking", { ...everything, status: "health-checking" }, "checking"],
    ["provisioning", { ...everything, status: "provisioning" }, "provisioning"],
    ["error", { ...everything, status: "error" }, "error"],
    ["settings over everything", { ...everything, status: "ready" }, "settings"],
    [
      "no settings view without settings",
      { ...everything, status: "ready", settings: null },
      "document",
    ],
    ["about", { ...everything, status: "ready", view: "about" }, "about"],
    ["document viewer", { ...everything, status: "ready", view: "main" }, "document"],
    [
      "batch summary when done",
      { ...everything, status: "ready", view: "main", viewedDocument: null },
      "batch-summary",
    ],
    [
      "batch summary when cancelled",
      {
        ...everything,
        status: "ready",
        view: "main",
        viewedDocument: null,
        batchPhase: "cancelled",
      },
      "batch-summary",
    ],
    ...(["idle", "running", "cancelling"] as const).map(
      (phase): [string, Partial<PageState>, MainView] => [
        `batch progress while ${phase}`,
        { ...everything, status: "ready", view: "main", viewedDocument: null, batchPhase: phase },
        "batch-progress",
      ],
    ),
    [
      "result",
      { ...everything, status: "ready", view: "main", viewedDocument: null, batchRows: null },
      "result",
    ],
    [
      "converting",
      {
        ...everything,
        status: "ready",
        view: "main",
        viewedDocument: null,
        batchRows: null,
        singleResult: null,
      },
      "converting",
    ],
    ["staging", { status: "ready", stagedFiles: [file] }, "staging"],
    ["idle", { status: "ready" }, "idle"],
    ["diagnostics without settings", { status: "ready", view: "diagnostics" }, "idle"],
  ])("%s", (_, patch, expected) => {
    expect(mainView(page(patch))).toBe(expected);
  });
});

describe("health", () => {
  it.each<[string, HealthReport | null, boolean]>([
    ["no report", null, false],
    ["all extras usable", health, true],
    ["no extras at all", { ...health, extras: {} }, true],
    ["missing MarkItDown", { ...health, markitdown_version: null }, false],
    ["empty MarkItDown version", { ...health, markitdown_version: "" }, false],
    // Extras beyond the six displayed ones count too.
    ["an extra that is not displayed", { ...health, extras: { pdf: true, audio: false } }, false],
  ])("%s", (_, report, expected) => {
    expect(allHealthy(report)).toBe(expected);
  });

  it("footer shows only on the idle main screen of a ready page with a report", () => {
    const idle = page({ status: "ready", health });
    expect(footerShown(idle)).toBe(true);
    expect(footerShown({ ...idle, health: null })).toBe(false);
    expect(footerShown({ ...idle, status: "health-checking" })).toBe(false);
    expect(footerShown({ ...idle, view: "diagnostics" })).toBe(false);
    expect(footerShown({ ...idle, view: "about" })).toBe(false);
    expect(footerShown({ ...idle, stagedFiles: [file] })).toBe(false);
    expect(footerShown({ ...idle, converting: true })).toBe(false);
    expect(footerShown({ ...idle, singleResult: everything.singleResult! })).toBe(false);
    expect(footerShown({ ...idle, batchRows: [] })).toBe(false);
  });
});

describe("knowledgeSettings", () => {
  it.each([
    [{}, { chunkSize: 1200, chunkOverlap: 120, chunkStrategy: "balanced", includeManifest: true }],
    [
      { rag_chunk_size: 800, rag_chunk_overlap: 500, rag_chunk_strategy: "headings" },
      { chunkSize: 800, chunkOverlap: 400, chunkStrategy: "headings", includeManifest: true },
    ],
    [
      { rag_chunk_size: 9000, rag_chunk_overlap: 900, rag_chunk_strategy: "Headings" },
      { chunkSize: 4000, chunkOverlap: 600, chunkStrategy: "balanced", includeManifest: true },
    ],
    [
      { rag_chunk_size: 0, rag_chunk_overlap: 0, rag_include_manifest: false },
      { chunkSize: 400, chunkOverlap: 0, chunkStrategy: "balanced", includeManifest: false },
    ],
  ])("normalises %j", (saved, expected) => {
    expect(knowledgeSettings({ ...settings, ...saved } as AppConfig)).toEqual(expected);
  });
});
