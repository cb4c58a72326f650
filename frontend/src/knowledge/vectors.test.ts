// @vitest-environment node
// The page's builder against the native builder's recorded outputs in tests/vectors/knowledge.
// The two agree everywhere except at the documented points; the cases that meet one of those
// points list the value the page gives, and the test checks that it really differs.

import { existsSync, readdirSync, readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import type { KnowledgeChunk } from "./chunks";
import { buildKnowledgePackage, chunksJsonl } from "./package";

const VECTORS = new URL("../../../tests/vectors/knowledge/", import.meta.url);

interface VectorCase {
  sourcePath: string;
  ragSettings: Record<string, unknown>;
  sourceWarnings: string[];
  date: string;
}

// Chunk locators where the page's patterns and ordering give another list than the native one.
const LOCATOR_DIFFERENCES: Record<string, { chunk: number; locators: string[] }[]> = {
  // A page comment must hold only digits after its colon, so "<!-- page: see 4 -->" sets nothing.
  "pdf-pages": [{ chunk: 2, locators: ["page:3"] }],
  // Every bold bracketed label with an arrow counts, the last in a line winning: on a line whose
  // first label has no arrow, the second label still sets the time.
  "transcript-times": [
    { chunk: 1, locators: ["time:00:00:00 → 00:00:05", "time:00:00:05 -> 00:00:09"] },
  ],
  // A chunk lists its locators in the order they first appeared, not sorted.
  "xlsx-sheets": [{ chunk: 1, locators: ["sheet:Sales", "sheet:Costs"] }],
};

const MANIFEST_KEYS = [
  "schema_version",
  "generator",
  "profile",
  "source",
  "chunking",
  "embedding",
  "report",
  "chunks",
];
const SOURCE_KEYS = ["title", "file", "format", "content_fingerprint"];
const CHUNKING_KEYS = ["strategy", "target_characters", "overlap_characters"];
const EMBEDDING_KEYS = [
  "status",
  "generated_by_quibex",
  "same_model_required",
  "required_match",
  "document_input_type",
  "query_input_type",
  "reindex_required_on_change",
];
const REPORT_KEYS = [
  "characters",
  "chunks",
  "headings",
  "images",
  "tables",
  "links",
  "averageChunk",
  "largestChunk",
  "score",
  "grade",
  "reviewRequired",
  "traceableChunks",
  "traceabilityCoverage",
  "anchoredChunks",
  "anchorCoverage",
  "warnings",
  "sourceWarnings",
  "checks",
];
const CHECK_KEYS = ["id", "status", "penalty", "detail"];
const CHUNK_KEYS = [
  "id",
  "index",
  "characters",
  "coreCharacters",
  "overlapCharacters",
  "text",
  "provenance",
];
const PROVENANCE_KEYS = [
  "sourceFile",
  "sourceFormat",
  "lineStart",
  "lineEnd",
  "headingPath",
  "locators",
  "contentFingerprint",
];

function read(name: string, file: string): string {
  return readFileSync(new URL(`${name}/${file}`, VECTORS), "utf8");
}

function readJsonLines(text: string): unknown[] {
  return text
    .split("\n")
    .filter((line) => line !== "")
    .map((line) => JSON.parse(line));
}

const cases = readdirSync(VECTORS)
  .filter((name) => existsSync(new URL(`${name}/case.json`, VECTORS)))
  .sort();

describe("knowledge vectors", () => {
  it("finds the shared cases", () => {
    expect(cases.length).toBeGreaterThanOrEqual(12);
    for (const name of Object.keys(LOCATOR_DIFFERENCES)) expect(cases).toContain(name);
  });

  describe.each(cases)("%s", (name) => {
    const vector = JSON.parse(read(name, "case.json")) as VectorCase;
    const built = buildKnowledgePackage(
      read(name, "input.md"),
      vector.sourcePath,
      vector.ragSettings,
      vector.sourceWarnings,
      new Date(`${vector.date}T23:59:59Z`),
    );

    // The native chunks with the page's documented differences applied.
    const nativeChunks = readJsonLines(read(name, "expected-chunks.jsonl")) as KnowledgeChunk[];
    const differences = LOCATOR_DIFFERENCES[name] ?? [];
    const expectedChunks = nativeChunks.map((chunk) => {
      const difference = differences.find((d) => d.chunk === chunk.index);
      if (!difference) return chunk;
      return { ...chunk, provenance: { ...chunk.provenance, locators: difference.locators } };
    });

    if (differences.length > 0) {
      it("differs from the native builder where listed", () => {
        for (const { chunk, locators } of differences) {
          expect(built.chunks[chunk - 1].provenance.locators).toEqual(locators);
          expect(nativeChunks[chunk - 1].provenance.locators).not.toEqual(locators);
        }
      });
    }

    it("writes the same package document", () => {
      expect(built.markdown).toBe(read(name, "expected-document.md"));
    });

    it("makes the same chunks and report", () => {
      expect(built.chunks).toEqual(expectedChunks);
      const jsonl = chunksJsonl(built.chunks);
      expect(jsonl.split("\n")).toHaveLength(expectedChunks.length + 1);
      expect(readJsonLines(jsonl)).toEqual(expectedChunks);
      expect(built.report).toEqual(JSON.parse(read(name, "expected-report.json")));
    });

    it("writes the same manifest values in declaration order", () => {
      const expected = JSON.parse(read(name, "expected-manifest.json"));
      expected.chunks = expectedChunks;
      const manifest = JSON.parse(built.manifest);
      expect(manifest).toEqual(expected);

      expect(built.manifest).toBe(JSON.stringify(manifest, null, 2));
      expect(Object.keys(manifest)).toEqual(MANIFEST_KEYS);
      expect(Object.keys(manifest.source)).toEqual(SOURCE_KEYS);
      expect(Object.keys(manifest.chunking)).toEqual(CHUNKING_KEYS);
      expect(Object.keys(manifest.embedding)).toEqual(EMBEDDING_KEYS);
      expect(Object.keys(manifest.report)).toEqual(REPORT_KEYS);
      for (const check of manifest.report.checks) expect(Object.keys(check)).toEqual(CHECK_KEYS);
      for (const chunk of manifest.chunks) {
        expect(Object.keys(chunk)).toEqual(CHUNK_KEYS);
        expect(Object.keys(chunk.provenance)).toEqual(PROVENANCE_KEYS);
      }
    });
  });
});
