// @vitest-environment node
import { describe, expect, it } from "vitest";
import {
  assembleCoreChunks,
  chunkMarkdown,
  collectBlockLocators,
  cutFloor,
  cutOversizedBlock,
  describeSource,
  fnv1a32Fingerprint,
  headingFlushThreshold,
  type KnowledgeChunk,
  overlapTail,
  type SourceBlock,
  splitSourceBlocks,
} from "./chunks";
import { normalizeRagSettings } from "./settings";
import { countChars } from "./text";

function block(text: string): SourceBlock {
  return {
    text,
    characters: countChars(text),
    lineStart: 1,
    lineEnd: 1,
    headingPath: [],
    locators: [],
  };
}

const GRIN = "\u{1F600}"; // one character, two UTF-16 units

describe("character counts are code points", () => {
  it.each([
    ["", 0],
    ["abc", 3],
    [GRIN, 1],
    [`a${GRIN}b`, 3],
    ["\u{1D49C}\u{1D49C}", 2],
    ["报告", 2],
  ])("%j has %i characters", (text, count) => {
    expect(countChars(text)).toBe(count);
  });

  it("cuts astral text by characters, not units", () => {
    const pieces = cutOversizedBlock(block(GRIN.repeat(2500)), 1200);
    expect(pieces.map((p) => p.characters)).toEqual([1200, 1200, 100]);
    expect(pieces.map((p) => p.text.length)).toEqual([2400, 2400, 200]);
  });

  it("finds the break after whitespace by character position", () => {
    // Whitespace at position 850 lies in the last 30 % of a 1,000-character window.
    const late = cutOversizedBlock(block(`${GRIN.repeat(850)} ${GRIN.repeat(400)}`), 1000);
    expect(late.map((p) => p.characters)).toEqual([850, 400]);
    // At position 650 it does not, so the window is cut hard.
    const early = cutOversizedBlock(block(`${GRIN.repeat(650)} ${GRIN.repeat(600)}`), 1000);
    expect(early.map((p) => p.characters)).toEqual([1000, 251]);
  });

  it("takes the overlap tail by characters", () => {
    expect(overlapTail(GRIN.repeat(100), 120)).toBe(GRIN.repeat(100));
    // No whitespace in the first 30 % of the window: the start moves forward by 36.
    expect(countChars(overlapTail(GRIN.repeat(1200), 120))).toBe(84);
    expect(overlapTail(`${"x".repeat(1100)} ${GRIN.repeat(99)}`, 120)).toBe(GRIN.repeat(99));
  });

  it("counts chunk and overlap characters in code points", () => {
    // The tail of 120 characters has no whitespace, so it starts 36 characters later.
    const text = `${GRIN.repeat(300)}\n\n${"b".repeat(300)}`;
    const { chunks } = chunkMarkdown(text, "/x/Emoji.md", normalizeRagSettings({ chunkSize: 400 }));
    expect(chunks.map((c) => [c.characters, c.coreCharacters, c.overlapCharacters])).toEqual([
      [300, 300, 0],
      [386, 300, 84],
    ]);
  });
});

describe("lines", () => {
  const lf = "# T\n\npara one\nstill one\n\n```\ncode\n\nmore\n```\n";

  it("numbers lines from 1 and keeps fences whole", () => {
    expect(splitSourceBlocks(lf).map((b) => [b.lineStart, b.lineEnd, b.text])).toEqual([
      [1, 1, "# T"],
      [3, 4, "para one\nstill one"],
      [6, 10, "```\ncode\n\nmore\n```"],
    ]);
    expect(splitSourceBlocks("")).toEqual([]);
    expect(splitSourceBlocks("\n \n\t\n")).toEqual([]);
  });

  it("reads CRLF like LF, but fingerprints the bytes", () => {
    const crlf = lf.replace(/\n/g, "\r\n");
    expect(splitSourceBlocks(crlf)).toEqual(splitSourceBlocks(lf));
    const settings = normalizeRagSettings({});
    const a = chunkMarkdown(crlf, "/x/a.md", settings);
    const b = chunkMarkdown(lf, "/x/a.md", settings);
    const unprinted = (chunks: KnowledgeChunk[]) =>
      chunks.map((c) => ({ ...c, provenance: { ...c.provenance, contentFingerprint: "" } }));
    expect(unprinted(a.chunks)).toEqual(unprinted(b.chunks));
    expect(a.fingerprint).not.toBe(b.fingerprint);
  });

  it.each([
    ["", "fnv1a32:811c9dc5"],
    ["a", "fnv1a32:e40c292c"],
    [`é${GRIN}`, "fnv1a32:039d63cc"],
    ["a\r\nb", "fnv1a32:c40663db"],
    ["a\nb", "fnv1a32:28e4c710"],
  ])("fingerprints %j over its UTF-8 bytes", (text, fingerprint) => {
    expect(fnv1a32Fingerprint(text)).toBe(fingerprint);
  });
});

describe("source identity", () => {
  it.each([
    ["/docs/Q3 Report.md", { file: "Q3 Report.md", title: "Q3 Report", format: "md" }],
    ["C:\\in\\Scan.PDF", { file: "Scan.PDF", title: "Scan", format: "pdf" }],
    ["/a/archive.tar.gz", { file: "archive.tar.gz", title: "archive.tar", format: "gz" }],
    ["/a/.notes", { file: ".notes", title: ".notes", format: "" }],
    ["/a/b/", { file: "b", title: "b", format: "" }],
    ["", { file: "", title: "output", format: "" }],
    ["/docs/..", { file: "/docs/..", title: "output", format: "" }],
    ["/", { file: "/", title: "output", format: "" }],
  ])("%j", (path, identity) => {
    expect(describeSource(path)).toEqual(identity);
  });
});

// The heading path and locators in force after the last block of `markdown`.
function lastBlock(markdown: string, format = "md") {
  const blocks = splitSourceBlocks(markdown);
  collectBlockLocators(blocks, format);
  const last = blocks[blocks.length - 1];
  return { headingPath: last.headingPath, locators: last.locators };
}

describe("headings and locators", () => {
  it.each([
    ["## Page 12", ["page:12"]],
    ["## page12", ["page:12"]],
    ["## 页 3", ["page:3"]],
    ["## Page 12a", []],
    ["##\tSlide 4", ["slide:4"]],
    ["intro\n  ## Page 12", []],
    ["<!-- Page Number: 7 -->", ["page:7"]],
    ["<!--page number : 7-->", ["page:7"]],
    ["<!-- 页码: 3 -->", ["page:3"]],
    ["<!-- page: see 9 -->", []],
    ["<!-- page: 9", []],
    ["<!-- 幻灯片: 4 -->", ["slide:4"]],
    ["<!-- slide number: 2 --> <!-- slide: 3 -->", ["slide:2"]],
    ["**[a]** **[00:01 → 00:02]** **[ 00:03 -> 00:04 ]** **[b]**", ["time:00:03 -> 00:04"]],
    ["**[Speaker]** said", []],
    ["## Sales", []],
  ])("%j sets %j", (line, locators) => {
    expect(lastBlock(line).locators).toEqual(locators);
  });

  it("keeps the order in which each kind was first set", () => {
    const markdown = "<!-- slide: 1 -->\n\n<!-- page: 2 -->\n\n<!-- slide: 5 -->";
    expect(lastBlock(markdown).locators).toEqual(["slide:5", "page:2"]);
  });

  it("names sheets from level 1 and 2 headings of spreadsheets only", () => {
    expect(lastBlock("# Sales\n\n### Detail", "xlsx").locators).toEqual(["sheet:Sales"]);
    expect(lastBlock("## Costs", "xls").locators).toEqual(["sheet:Costs"]);
    expect(lastBlock("# Sales", "csv").locators).toEqual([]);
    expect(lastBlock("# Sales\n\n# #", "xlsx").locators).toEqual(["sheet:Sales"]);
  });

  it("tracks the heading path", () => {
    expect(lastBlock("# A\n\n### C").headingPath).toEqual(["A", "C"]);
    expect(lastBlock("# A\n\n### C\n\n## B").headingPath).toEqual(["A", "B"]);
    expect(lastBlock("# A ##\n\n## B\t#").headingPath).toEqual(["A", "B"]);
    // A heading without text still takes its level and drops the deeper ones.
    expect(lastBlock("# A\n\n## B\n\n# #").headingPath).toEqual([]);
    expect(lastBlock("# A\n\n####### B\n\n#B").headingPath).toEqual(["A"]);
  });
});

describe("thresholds in floating point", () => {
  it.each([
    [1200, 420, 840],
    [700, 244, 489],
    [660, 230, 461],
  ])("size %i: heading flush at %i, cut floor %i", (size, heading, floor) => {
    expect(headingFlushThreshold(size)).toBe(heading);
    expect(cutFloor(size)).toBe(floor);
  });

  it("closes a chunk before a heading once it holds the threshold", () => {
    const settings = normalizeRagSettings({ chunkSize: 700, chunkStrategy: "headings" });
    const count = (lead: number, heading: string) =>
      assembleCoreChunks(splitSourceBlocks(`${"w".repeat(lead)}\n\n${heading}\n\nbody`), settings)
        .length;
    expect(count(244, "## Next")).toBe(2);
    expect(count(243, "## Next")).toBe(1);
    expect(count(300, "#### Deep")).toBe(1);
    const balanced = normalizeRagSettings({ chunkSize: 700 });
    expect(
      assembleCoreChunks(splitSourceBlocks(`${"w".repeat(300)}\n\n## Next`), balanced),
    ).toHaveLength(1);
  });

  it("may cut at whitespace right after the floor", () => {
    const pieces = cutOversizedBlock(block(`${"x".repeat(489)} ${"y".repeat(400)}`), 700);
    expect(pieces.map((p) => p.characters)).toEqual([489, 400]);
  });
});

describe("chunk records", () => {
  it("numbers chunks and gives every chunk the document's provenance", () => {
    const markdown = Array.from({ length: 1000 }, (_, i) => `${"p".repeat(390)} ${i}`).join("\n\n");
    const settings = normalizeRagSettings({ chunkSize: 400, chunkOverlap: 0 });
    const { chunks, fingerprint } = chunkMarkdown(markdown, "/a/Long.TXT", settings);
    expect(chunks).toHaveLength(1000);
    expect(chunks[0].id).toBe("chunk-001");
    expect(chunks[41].id).toBe("chunk-042");
    expect(chunks[999]).toMatchObject({ id: "chunk-1000", index: 1000, overlapCharacters: 0 });
    expect(chunks[999].provenance).toEqual({
      sourceFile: "Long.TXT",
      sourceFormat: "txt",
      lineStart: 1999,
      lineEnd: 1999,
      headingPath: [],
      locators: [],
      contentFingerprint: fingerprint,
    });
  });
});
