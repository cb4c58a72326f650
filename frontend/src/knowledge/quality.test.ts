// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { KnowledgeChunk } from "./chunks";
import { buildQualitySummary, gradeOf, measureText } from "./quality";
import { normalizeRagSettings } from "./settings";

const settings = normalizeRagSettings({});

function chunk(index: number, lineStart: number, locators: string[]): KnowledgeChunk {
  return {
    id: `chunk-${index}`,
    index,
    characters: 10,
    coreCharacters: 10,
    overlapCharacters: 0,
    text: "x".repeat(10),
    provenance: {
      sourceFile: "a.md",
      sourceFormat: "md",
      lineStart,
      lineEnd: lineStart,
      headingPath: [],
      locators,
      contentFingerprint: "fnv1a32:00000000",
    },
  };
}

describe("text measures", () => {
  it("counts heading lines that start with 1 to 6 '#' and any whitespace", () => {
    // "# a", "##\tb" and "#" before a line break count; indented, 7-hash and a last "#" do not.
    expect(measureText("# a\n##\tb\n#\nc\n  # d\n####### e\n#").headings).toBe(3);
    expect(measureText("# a\r\n## b\r\n").headings).toBe(2);
  });

  it("counts links, images, tables and fences", () => {
    const text = [
      "![one](a.png) and [two](b.md) and [three](c.md)",
      "| a | b |",
      "| --- | :-: |",
      "| 1 | 2 |",
      "   ```js",
      "~~~",
    ].join("\n");
    expect(measureText(text)).toMatchObject({ images: 1, links: 2, tables: 1, fenceLines: 2 });
  });

  it("counts garbled markers, [cid:N] in any case", () => {
    const text = "[CID:12] [cid:3] [cid:x] [cid:] \uFFFD\u0000\uFFFD";
    expect(measureText(text).garbledMarkers).toBe(5);
    const report = buildQualitySummary(text.repeat(10), [], settings, []);
    expect(report.checks[1]).toEqual({
      id: "readability",
      status: "warning",
      penalty: 30,
      detail: "50 suspicious text marker(s).",
    });
  });
});

describe("quality summary", () => {
  it("floors coverages computed in floating point", () => {
    const chunks = Array.from({ length: 50 }, (_, i) =>
      i < 29 ? chunk(i + 1, i + 1, ["page:1"]) : chunk(i + 1, 0, []),
    );
    const report = buildQualitySummary("x".repeat(200), chunks, settings, []);
    expect(report).toMatchObject({
      traceableChunks: 29,
      traceabilityCoverage: 57,
      anchoredChunks: 29,
      anchorCoverage: 57,
    });
    expect(report.checks[5]).toEqual({
      id: "source_traceability",
      status: "warning",
      penalty: 15,
      detail: "57% of chunks have source line anchors.",
    });
  });

  it("scores a very short text and copies the converter's warnings", () => {
    const warnings = ["a", "b", "a"];
    const report = buildQualitySummary("x".repeat(100), [chunk(1, 1, [])], settings, warnings);
    expect(report.warnings).toEqual(["very_short", "conversion_warnings"]);
    expect(report.sourceWarnings).toEqual(["a", "b", "a"]);
    expect(report.checks.map((c) => c.penalty)).toEqual([20, 0, 0, 0, 0, 0, 15]);
    expect(report).toMatchObject({ score: 65, grade: "poor", reviewRequired: true });
  });

  it.each([
    [100, "good"],
    [90, "good"],
    [89, "review"],
    [70, "review"],
    [69, "poor"],
    [0, "poor"],
  ])("score %i is %s", (score, grade) => {
    expect(gradeOf(score)).toBe(grade);
  });
});
