// @vitest-environment node
import { describe, expect, it } from "vitest";
import { buildKnowledgePackage } from "./package";
import { applyOutputProfile } from "./profiles";

const MARCH_1 = new Date("2026-03-01T08:00:00Z");

describe("obsidian front matter", () => {
  it("escapes the title, alias and source as JSON strings", () => {
    expect(applyOutputProfile("Body", 'C:\\in\\Team "A" notes.docx', "obsidian", MARCH_1)).toBe(
      [
        "---",
        'title: "Team \\"A\\" notes"',
        "aliases:",
        '  - "Team \\"A\\" notes"',
        'source: "Team \\"A\\" notes.docx"',
        "created: 2026-03-01",
        "tags:",
        "  - quibex",
        "  - imported",
        "quibex_profile: obsidian",
        "---",
        "",
        "Body",
      ].join("\n"),
    );
  });

  it("keeps non-ASCII names and names a stemless source 'output'", () => {
    const cjk = applyOutputProfile("", "/in/报告.pdf", "obsidian", MARCH_1);
    expect(cjk).toMatch(/^---\ntitle: "报告"\naliases:\n {2}- "报告"\nsource: "报告.pdf"\n/);
    expect(cjk.endsWith("quibex_profile: obsidian\n---\n\n")).toBe(true);
    const nameless = applyOutputProfile("x", "", "obsidian", MARCH_1);
    expect(nameless).toContain('title: "output"\naliases:\n  - "output"\nsource: ""\n');
  });

  it.each(["standard", "", "Obsidian", "markdown", "rag"])("profile %j leaves the text", (p) => {
    const text = "---\nkeep\n---\nBody";
    expect(applyOutputProfile(text, "/in/a.md", p, MARCH_1)).toBe(text);
  });
});

describe("knowledge package front matter", () => {
  it("names a stemless source 'output' and normalises the recipe", () => {
    const recipe = { chunkSize: 50, chunkOverlap: 9000 };
    const built = buildKnowledgePackage("Hello", "", recipe, [], MARCH_1);
    expect(built.markdown).toBe(
      [
        "---",
        'title: "output"',
        'source_file: ""',
        'source_format: ""',
        "created: 2026-03-01",
        "quibex_profile: rag",
        "quibex_chunks: 1",
        "quibex_chunk_strategy: balanced",
        "quibex_quality_score: 80",
        "quibex_review_required: true",
        "quibex_embedding_generated: false",
        "---",
        "",
        "Hello",
      ].join("\n"),
    );
    const manifest = JSON.parse(built.manifest);
    expect(manifest.source).toEqual({
      title: "output",
      file: "",
      format: "",
      content_fingerprint: "fnv1a32:f55c314b",
    });
    expect(manifest.chunking).toEqual({
      strategy: "balanced",
      target_characters: 400,
      overlap_characters: 200,
    });
  });
});
