// The structural quality report of a knowledge package: counts over the text and the chunks,
// warning keys, seven checks whose penalties lower a score from 100, and a grade. It looks at
// structure only, never at meaning.

import type { KnowledgeChunk } from "./chunks";
import type { RagSettings } from "./settings";
import { countChars, countOccurrences } from "./text";

export type CheckStatus = "pass" | "warning" | "fail";

export interface QualityCheck {
  id: string;
  status: CheckStatus;
  penalty: number;
  detail: string;
}

export type Grade = "good" | "review" | "poor";

export interface QualitySummary {
  characters: number;
  chunks: number;
  headings: number;
  images: number;
  tables: number;
  links: number;
  averageChunk: number;
  largestChunk: number;
  score: number;
  grade: Grade;
  reviewRequired: boolean;
  traceableChunks: number;
  traceabilityCoverage: number;
  anchoredChunks: number;
  anchorCoverage: number;
  warnings: string[];
  sourceWarnings: string[];
  checks: QualityCheck[];
}

export interface TextStatistics {
  characters: number;
  headings: number;
  images: number;
  links: number;
  tables: number;
  garbledMarkers: number;
  fenceLines: number;
  blank: boolean;
}

// A heading line: 1 to 6 "#" at the very start of a line, then any whitespace character (the
// line break included, so a line of "#" followed by another line counts).
const HEADING_LINE = /^#{1,6}\s/gm;
const CID_MARKER = /\[cid:\d+\]/gi;

function countMatches(text: string, pattern: RegExp): number {
  let count = 0;
  pattern.lastIndex = 0;
  while (pattern.exec(text) !== null) count++;
  return count;
}

export function measureText(text: string): TextStatistics {
  const images = countOccurrences(text, "![");
  const brackets = countOccurrences(text, "](");
  let tables = 0;
  let fenceLines = 0;
  for (const line of text.split("\n")) {
    const lead = line.trimStart();
    if (lead.startsWith("```") || lead.startsWith("~~~")) fenceLines++;
    if (line.includes("|") && line.includes("-")) {
      const packed = line.replace(/\s+/g, "");
      if (packed.includes("---|") || packed.includes("|---")) tables++;
    }
  }
  return {
    characters: countChars(text),
    headings: countMatches(text, HEADING_LINE),
    images,
    links: Math.max(brackets - images, 0),
    tables,
    garbledMarkers:
      countOccurrences(text, "\uFFFD") +
      countOccurrences(text, "\u0000") +
      countMatches(text, CID_MARKER),
    fenceLines,
    blank: text.trim() === "",
  };
}

/** Appends a warning key unless it is already listed. */
export function addWarning(warnings: string[], key: string): void {
  if (!warnings.includes(key)) warnings.push(key);
}

/** Appends a check and returns the score lowered by its penalty, never below 0. */
export function pushQualityCheck(
  checks: QualityCheck[],
  score: number,
  id: string,
  status: CheckStatus,
  penalty: number,
  detail: string,
): number {
  checks.push({ id, status, penalty, detail });
  return Math.max(score - penalty, 0);
}

function percent(count: number, total: number): number {
  return total > 0 ? Math.floor((count / total) * 100) : 0;
}

export function gradeOf(score: number): Grade {
  if (score >= 90) return "good";
  if (score >= 70) return "review";
  return "poor";
}

/**
 * The report over the Markdown text (without front matter), its chunks and the normalised
 * settings; `sourceWarnings` are the converter's warnings, kept as given.
 */
export function buildQualitySummary(
  markdown: string,
  chunks: KnowledgeChunk[],
  settings: RagSettings,
  sourceWarnings: string[],
): QualitySummary {
  const stats = measureText(markdown);
  const size = settings.chunkSize;
  const tolerance = size + settings.chunkOverlap + 100;

  let total = 0;
  let largestChunk = 0;
  let oversized = 0;
  let traceableChunks = 0;
  let anchoredChunks = 0;
  for (const chunk of chunks) {
    total += chunk.characters;
    largestChunk = Math.max(largestChunk, chunk.characters);
    if (chunk.characters > tolerance) oversized++;
    const { lineStart, lineEnd, locators } = chunk.provenance;
    if (lineStart >= 1 && lineEnd >= lineStart) traceableChunks++;
    if (locators.length > 0) anchoredChunks++;
  }
  const traceabilityCoverage = percent(traceableChunks, chunks.length);
  const anchorCoverage = percent(anchoredChunks, chunks.length);

  const warnings: string[] = [];
  const garbled = stats.garbledMarkers;
  const unclosedFence = stats.fenceLines % 2 === 1;
  const singleChunk = chunks.length === 1 && stats.characters > size + Math.floor(size / 2);
  if (stats.blank) addWarning(warnings, "empty");
  if (!stats.blank && stats.characters < 120) addWarning(warnings, "very_short");
  if (stats.headings === 0 && stats.characters > size) addWarning(warnings, "no_headings");
  if (oversized > 0) addWarning(warnings, "large_chunk");
  if (singleChunk) addWarning(warnings, "single_chunk");
  if (garbled > 0) addWarning(warnings, "garbled_text");
  if (unclosedFence) addWarning(warnings, "unclosed_fence");
  if (sourceWarnings.length > 0) addWarning(warnings, "conversion_warnings");

  const checks: QualityCheck[] = [];
  let score = 100;
  const check = (id: string, status: CheckStatus, penalty: number, detail: string) => {
    score = pushQualityCheck(checks, score, id, status, penalty, detail);
  };

  if (stats.blank) check("extractable_text", "fail", 100, "No extractable text.");
  else if (stats.characters < 120) {
    check("extractable_text", "warning", 20, "Very little text was extracted.");
  } else check("extractable_text", "pass", 0, "Extractable text is present.");

  if (garbled > 0) {
    const penalty = Math.min(10 + garbled, 30);
    check("readability", "warning", penalty, `${garbled} suspicious text marker(s).`);
  } else check("readability", "pass", 0, "No common garbled-text markers found.");

  if (unclosedFence) {
    check("markdown_fences", "warning", 15, "An unclosed code fence was detected.");
  } else check("markdown_fences", "pass", 0, "Markdown fences are balanced.");

  if (oversized > 0) {
    check("chunk_sizes", "warning", 10, `${oversized} chunk(s) exceed the target tolerance.`);
  } else if (singleChunk) {
    check("chunk_sizes", "warning", 10, "The document produced only one oversized logical chunk.");
  } else check("chunk_sizes", "pass", 0, "Chunk sizes are within the configured tolerance.");

  if (warnings.includes("no_headings")) {
    check("section_structure", "warning", 5, "No headings were detected in a long document.");
  } else {
    check(
      "section_structure",
      "pass",
      0,
      "Usable section structure was detected or was not required.",
    );
  }

  if (traceabilityCoverage < 100) {
    check(
      "source_traceability",
      "warning",
      15,
      `${traceabilityCoverage}% of chunks have source line anchors.`,
    );
  } else check("source_traceability", "pass", 0, "Every chunk has source line anchors.");

  const w = sourceWarnings.length;
  if (w > 0) {
    check(
      "conversion_warnings",
      "warning",
      Math.min(5 * w, 20),
      `${w} conversion warning(s) require review.`,
    );
  } else check("conversion_warnings", "pass", 0, "The converter reported no non-fatal warnings.");

  const grade = gradeOf(score);
  return {
    characters: stats.characters,
    chunks: chunks.length,
    headings: stats.headings,
    images: stats.images,
    tables: stats.tables,
    links: stats.links,
    averageChunk: chunks.length > 0 ? Math.floor(total / chunks.length) : 0,
    largestChunk,
    score,
    grade,
    reviewRequired: grade !== "good" || warnings.length > 0,
    traceableChunks,
    traceabilityCoverage,
    anchoredChunks,
    anchorCoverage,
    warnings,
    sourceWarnings: [...sourceWarnings],
    checks,
  };
}
