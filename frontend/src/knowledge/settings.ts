// The knowledge-package recipe and its normalisation. The page receives the recipe from the
// settings file or from number fields, so any value may be absent, fractional or not a number.

export type ChunkStrategy = "balanced" | "headings";

export interface RagSettings {
  chunkSize: number;
  chunkOverlap: number;
  chunkStrategy: ChunkStrategy;
  includeManifest: boolean;
}

export interface RagSettingsInput {
  chunkSize?: unknown;
  chunkOverlap?: unknown;
  chunkStrategy?: unknown;
  includeManifest?: unknown;
}

export const DEFAULT_CHUNK_SIZE = 1200;
export const DEFAULT_CHUNK_OVERLAP = 120;
export const MIN_CHUNK_SIZE = 400;
export const MAX_CHUNK_SIZE = 4000;
export const MAX_CHUNK_OVERLAP = 600;

function clamp(value: number, low: number, high: number): number {
  return Math.min(Math.max(value, low), high);
}

// An absent value takes its default; a present value that is not a finite number takes
// `notFinite`; the rest is rounded to the nearest whole number.
function wholeNumber(value: unknown, absent: number, notFinite: number): number {
  if (value === undefined || value === null) return absent;
  if (typeof value !== "number" || !Number.isFinite(value)) return notFinite;
  return Math.round(value);
}

/**
 * Chunk size 400 to 4000; overlap 0 to min(600, chunk size / 2 rounded down); strategy
 * "headings" only when exactly that, else "balanced"; the manifest flag true unless given.
 */
export function normalizeRagSettings(input: RagSettingsInput | null | undefined): RagSettings {
  const given = input ?? {};
  const chunkSize = clamp(
    wholeNumber(given.chunkSize, DEFAULT_CHUNK_SIZE, MIN_CHUNK_SIZE),
    MIN_CHUNK_SIZE,
    MAX_CHUNK_SIZE,
  );
  const chunkOverlap = clamp(
    wholeNumber(given.chunkOverlap, DEFAULT_CHUNK_OVERLAP, 0),
    0,
    Math.min(MAX_CHUNK_OVERLAP, Math.floor(chunkSize / 2)),
  );
  return {
    chunkSize,
    chunkOverlap,
    chunkStrategy: given.chunkStrategy === "headings" ? "headings" : "balanced",
    includeManifest: typeof given.includeManifest === "boolean" ? given.includeManifest : true,
  };
}
