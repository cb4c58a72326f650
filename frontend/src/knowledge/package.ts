// The knowledge package of a single file, built in the page: the document under its front
// matter, the manifest text the save command hands to the package writer, and the chunks and
// quality report as values for the result view. The native side writes the package folder from
// the manifest text (re-ordering its keys), so the text keeps the records' declaration order.

import { chunkMarkdown, type KnowledgeChunk } from "./chunks";
import { buildQualitySummary, type QualitySummary } from "./quality";
import { normalizeRagSettings, type RagSettingsInput } from "./settings";
import { formatUtcDate } from "./text";

export const MANIFEST_SCHEMA_VERSION = 3;
export const GENERATOR = "Quibex 0.2.1";

export interface KnowledgePackageBuild {
  /** The front matter, an empty line, then the Markdown unchanged. */
  markdown: string;
  /** The manifest as JSON with two-space indentation. */
  manifest: string;
  chunks: KnowledgeChunk[];
  report: QualitySummary;
}

/**
 * Builds the package from the Markdown, the source path (which gives file, title and format),
 * the recipe (normalised here) and the converter's warnings. `now` dates the front matter.
 */
export function buildKnowledgePackage(
  markdown: string,
  sourcePath: string,
  settings: RagSettingsInput | null | undefined,
  sourceWarnings: string[],
  now: Date = new Date(),
): KnowledgePackageBuild {
  const recipe = normalizeRagSettings(settings);
  const { identity, fingerprint, chunks } = chunkMarkdown(markdown, sourcePath, recipe);
  const report = buildQualitySummary(markdown, chunks, recipe, sourceWarnings);

  const frontMatter = [
    "---",
    `title: ${JSON.stringify(identity.title)}`,
    `source_file: ${JSON.stringify(identity.file)}`,
    `source_format: ${JSON.stringify(identity.format)}`,
    `created: ${formatUtcDate(now)}`,
    "quibex_profile: rag",
    `quibex_chunks: ${chunks.length}`,
    `quibex_chunk_strategy: ${recipe.chunkStrategy}`,
    `quibex_quality_score: ${report.score}`,
    `quibex_review_required: ${report.reviewRequired}`,
    "quibex_embedding_generated: false",
    "---",
  ].join("\n");

  const manifest = {
    schema_version: MANIFEST_SCHEMA_VERSION,
    generator: GENERATOR,
    profile: "rag",
    source: {
      title: identity.title,
      file: identity.file,
      format: identity.format,
      content_fingerprint: fingerprint,
    },
    chunking: {
      strategy: recipe.chunkStrategy,
      target_characters: recipe.chunkSize,
      overlap_characters: recipe.chunkOverlap,
    },
    embedding: {
      status: "not_generated",
      generated_by_quibex: false,
      same_model_required: true,
      required_match: ["model_id", "revision", "dimensions"],
      document_input_type: null,
      query_input_type: null,
      reindex_required_on_change: true,
    },
    report,
    chunks,
  };

  return {
    markdown: `${frontMatter}\n\n${markdown}`,
    manifest: JSON.stringify(manifest, null, 2),
    chunks,
    report,
  };
}

/** One chunk per line as compact JSON, each line ended by a line feed. */
export function chunksJsonl(chunks: KnowledgeChunk[]): string {
  return chunks.map((chunk) => `${JSON.stringify(chunk)}\n`).join("");
}
