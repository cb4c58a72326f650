// Knowledge-package chunking for a single file saved from the page: the Markdown is cut into
// source blocks with their 1-based line ranges, the heading path and the page, sheet, slide and
// time locators in force are tracked, blocks are packed into chunks of a target size with an
// overlap tail taken from the previous chunk, and every chunk carries its provenance. The batch
// builder on the native side follows the same steps; the page reads headings, comment markers
// and time labels with the patterns below, uses the `\s` whitespace class, keeps locators in
// the order they first appeared, and writes records with their keys in declaration order.

import type { RagSettings } from "./settings";
import {
  codePointOffsets,
  countChars,
  isWhitespaceUnit,
  nextOffset,
  offsetFromEnd,
  splitPathName,
} from "./text";

export interface SourceIdentity {
  file: string;
  title: string;
  format: string;
}

export interface RagProvenance {
  sourceFile: string;
  sourceFormat: string;
  lineStart: number;
  lineEnd: number;
  headingPath: string[];
  locators: string[];
  contentFingerprint: string;
}

export interface KnowledgeChunk {
  id: string;
  index: number;
  characters: number;
  coreCharacters: number;
  overlapCharacters: number;
  text: string;
  provenance: RagProvenance;
}

export interface SourceBlock {
  text: string; // trimmed, never empty
  characters: number;
  lineStart: number;
  lineEnd: number;
  headingPath: string[];
  locators: string[];
}

export interface CoreChunk {
  text: string;
  characters: number;
  headingPath: string[];
  locators: string[];
  lineStart: number;
  lineEnd: number;
}

export interface ChunkedDocument {
  identity: SourceIdentity;
  fingerprint: string;
  chunks: KnowledgeChunk[];
}

/** File name, title (the name without its extension) and lower-case format of a source path. */
export function describeSource(sourcePath: string): SourceIdentity {
  const name = splitPathName(sourcePath);
  if (!name.hasName) return { file: sourcePath, title: "output", format: "" };
  return { file: name.fileName, title: name.stem, format: name.extension.toLowerCase() };
}

const FNV_OFFSET = 0x811c9dc5;
const FNV_PRIME = 0x01000193;

/** "fnv1a32:" and eight lower-case hex digits of 32-bit FNV-1a over the UTF-8 bytes. */
export function fnv1a32Fingerprint(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let hash = FNV_OFFSET;
  for (let i = 0; i < bytes.length; i++) hash = Math.imul(hash ^ bytes[i], FNV_PRIME);
  return `fnv1a32:${(hash >>> 0).toString(16).padStart(8, "0")}`;
}

/** "chunk-" and the 1-based index zero-padded to at least three digits. */
export function chunkId(index: number): string {
  return `chunk-${String(index).padStart(3, "0")}`;
}

function isFenceLine(startTrimmed: string): boolean {
  return startTrimmed.startsWith("```") || startTrimmed.startsWith("~~~");
}

/**
 * Paragraph-like blocks separated by blank lines outside code fences. CRLF counts as one line
 * end; a trailing line feed yields a final empty line, which is numbered too.
 */
export function splitSourceBlocks(markdown: string): SourceBlock[] {
  const lines = markdown.replace(/\r\n/g, "\n").split("\n");
  const blocks: SourceBlock[] = [];
  let buffer: string[] = [];
  let startLine = 1;
  let inFence = false;

  const flush = (lineEnd: number) => {
    if (buffer.length === 0) return;
    const text = buffer.join("\n").trim();
    buffer = [];
    if (text === "") return;
    blocks.push({
      text,
      characters: countChars(text),
      lineStart: startLine,
      lineEnd,
      headingPath: [],
      locators: [],
    });
  };

  for (let i = 0; i < lines.length; i++) {
    const n = i + 1;
    const lead = lines[i].trimStart();
    if (isFenceLine(lead)) inFence = !inFence;
    if (!inFence && lead === "") {
      flush(n - 1);
      startLine = n + 1;
    } else {
      if (buffer.length === 0) startLine = n;
      buffer.push(lines[i]);
    }
  }
  flush(lines.length);
  return blocks;
}

function isLineTerminator(unit: number): boolean {
  return unit === 0x0a || unit === 0x0d || unit === 0x2028 || unit === 0x2029;
}

export interface Heading {
  level: number;
  text: string; // may be empty
}

/**
 * A heading line: it begins with 1 to 6 "#" (no indentation), then at least one whitespace
 * character; the text is the rest without trailing "#" characters and the whitespace before
 * them. A heading with no text is still a heading of its level.
 */
export function parseHeading(line: string): Heading | null {
  let hashes = 0;
  while (hashes < line.length && line.charCodeAt(hashes) === 0x23) hashes++;
  if (hashes === 0 || hashes > 6) return null;
  if (hashes === line.length || !isWhitespaceUnit(line.charCodeAt(hashes))) return null;
  let start = hashes;
  while (start < line.length && isWhitespaceUnit(line.charCodeAt(start))) start++;
  let end = line.length;
  while (end > start && line.charCodeAt(end - 1) === 0x23) end--;
  while (end > start && isWhitespaceUnit(line.charCodeAt(end - 1))) end--;
  for (let i = start; i < end; i++) {
    // The heading text is a single line.
    if (isLineTerminator(line.charCodeAt(i))) return null;
  }
  return { level: hashes, text: line.slice(start, end) };
}

const HEADING_BLOCK = /^#{1,3}\s/;
const PAGE_HEADING = /^(?:page|页)\s*(\d+)$/i;
const SLIDE_HEADING = /^(?:slide|幻灯片)\s*(\d+)$/i;
const PAGE_MARKER = /<!--\s*(?:page(?:\s+number)?|页码)\s*:\s*(\d+)\s*-->/i;
const SLIDE_MARKER = /<!--\s*(?:slide(?:\s+number)?|幻灯片)\s*:\s*(\d+)\s*-->/i;
const TIME_LABEL = /\*\*\[([^\]\r\n]*)\]\*\*/g;

/** The page number of a "<!-- page: N -->" style comment ("page number" and "页码" too). */
export function pageMarker(line: string): string | null {
  return PAGE_MARKER.exec(line)?.[1] ?? null;
}

/** The slide number of a "<!-- slide: N -->" style comment ("slide number" and "幻灯片" too). */
export function slideMarker(line: string): string | null {
  return SLIDE_MARKER.exec(line)?.[1] ?? null;
}

/** "time:" + the last bold bracketed label of the line that holds an arrow. */
export function parseTimeLabel(line: string): string | null {
  let found: string | null = null;
  for (const match of line.matchAll(TIME_LABEL)) {
    const label = match[1].trim();
    if (label.includes("→") || label.includes("->")) found = label;
  }
  return found === null ? null : `time:${found}`;
}

/**
 * Fills every block's heading path and locators: those in force at the end of the block. The
 * heading stack and the locators carry over from block to block.
 */
export function collectBlockLocators(blocks: SourceBlock[], format: string): void {
  const sheets = format === "xlsx" || format === "xls";
  const stack: string[] = [];
  // One entry per kind, in the order each kind was first set.
  const locators = new Map<string, string>();
  let headingPath: string[] = [];
  let locatorList: string[] = [];
  let headingChanged = false;
  let locatorsChanged = false;

  const setLocator = (kind: string, value: string) => {
    if (locators.get(kind) !== value) {
      locators.set(kind, value);
      locatorsChanged = true;
    }
  };

  for (const block of blocks) {
    const markers = block.text.includes("<!--");
    const times = block.text.includes("**[");
    for (const line of block.text.split("\n")) {
      if (line.charCodeAt(0) === 0x23) {
        const heading = parseHeading(line);
        if (heading) {
          while (stack.length < heading.level) stack.push("");
          stack[heading.level - 1] = heading.text;
          stack.length = heading.level;
          headingChanged = true;
          const page = PAGE_HEADING.exec(heading.text);
          if (page) setLocator("page", `page:${page[1]}`);
          const slide = SLIDE_HEADING.exec(heading.text);
          if (slide) setLocator("slide", `slide:${slide[1]}`);
          // A heading without text names no sheet.
          if (sheets && heading.level <= 2 && heading.text !== "") {
            setLocator("sheet", `sheet:${heading.text}`);
          }
        }
      }
      if (markers && line.includes("<!--")) {
        const page = pageMarker(line);
        if (page !== null) setLocator("page", `page:${page}`);
        const slide = slideMarker(line);
        if (slide !== null) setLocator("slide", `slide:${slide}`);
      }
      if (times && line.includes("**[")) {
        const time = parseTimeLabel(line);
        if (time !== null) setLocator("time", time);
      }
    }
    // Blocks share a snapshot until something changes.
    if (headingChanged) {
      headingChanged = false;
      headingPath = stack.filter((entry) => entry !== "");
    }
    if (locatorsChanged) {
      locatorsChanged = false;
      locatorList = Array.from(locators.values());
    }
    block.headingPath = headingPath;
    block.locators = locatorList;
  }
}

/** The size below which a chunk is not closed before a level 1 to 3 heading. */
export function headingFlushThreshold(size: number): number {
  return Math.floor(size * 0.35);
}

/** The earliest window position at which an oversized block may be cut at whitespace. */
export function cutFloor(size: number): number {
  return Math.floor(size * 0.7);
}

/**
 * Pieces of at most `size` characters. Each cut falls after the last whitespace in the last
 * 30 % of the window, or at the window's end when there is none there.
 */
export function cutOversizedBlock(block: SourceBlock, size: number): SourceBlock[] {
  const text = block.text.trim();
  const offsets = codePointOffsets(text);
  const unit = (k: number) => (offsets ? offsets[k] : k);
  const n = offsets ? offsets.length - 1 : text.length;
  const floor = cutFloor(size);
  const pieces: SourceBlock[] = [];
  let a = 0;
  while (a < n) {
    const end = Math.min(a + size, n);
    let cut = end;
    if (a + size < n) {
      for (let w = end; w > floor + a; w--) {
        if (isWhitespaceUnit(text.charCodeAt(unit(w - 1)))) {
          cut = w;
          break;
        }
      }
    }
    const piece = text.slice(unit(a), unit(cut)).trim();
    if (piece !== "") pieces.push({ ...block, text: piece, characters: countChars(piece) });
    a = cut;
  }
  return pieces;
}

/**
 * Packs blocks into core chunks of at most the chunk size, joined by empty lines. With the
 * "headings" strategy a chunk that already holds 35 % of the size is also closed before a block
 * that starts with a level 1 to 3 heading.
 */
export function assembleCoreChunks(blocks: SourceBlock[], settings: RagSettings): CoreChunk[] {
  const size = settings.chunkSize;
  const threshold = headingFlushThreshold(size);
  const byHeadings = settings.chunkStrategy === "headings";
  const chunks: CoreChunk[] = [];

  let parts: string[] = [];
  let characters = 0;
  let lineStart = 0;
  let lineEnd = 0;
  let headingPath: string[] = [];
  let locators = new Set<string>();

  const flush = () => {
    if (parts.length > 0) {
      const joined = parts.join("\n\n");
      const text = joined.trim();
      if (text !== "") {
        chunks.push({
          text,
          characters: text.length === joined.length ? characters : countChars(text),
          headingPath: [...headingPath],
          locators: Array.from(locators),
          lineStart,
          lineEnd,
        });
      }
    }
    parts = [];
    characters = 0;
    lineStart = 0;
    lineEnd = 0;
    headingPath = [];
    locators = new Set();
  };

  const addPiece = (piece: SourceBlock) => {
    if (parts.length > 0 && characters + 2 + piece.characters > size) flush();
    if (parts.length === 0) {
      lineStart = piece.lineStart;
      headingPath = piece.headingPath;
    }
    lineEnd = piece.lineEnd;
    if (piece.headingPath.length > 0) headingPath = piece.headingPath;
    for (const locator of piece.locators) locators.add(locator);
    characters += (parts.length > 0 ? 2 : 0) + piece.characters;
    parts.push(piece.text);
  };

  for (const block of blocks) {
    if (byHeadings && characters >= threshold && HEADING_BLOCK.test(block.text)) flush();
    if (block.characters > size) {
      for (const piece of cutOversizedBlock(block, size)) addPiece(piece);
    } else {
      addPiece(block);
    }
  }
  flush();
  return chunks;
}

/**
 * The start of the next chunk: the last `overlap` characters of the previous core text, moved
 * forward to a word boundary when one lies within the first 30 % of that window, trimmed.
 */
export function overlapTail(previous: string, overlap: number): string {
  let k = offsetFromEnd(previous, overlap);
  if (k === 0) return previous.trim();
  const forward = Math.floor((overlap * 3) / 10);
  for (let step = 0; step < forward && k < previous.length; step++) {
    if (isWhitespaceUnit(previous.charCodeAt(k))) break;
    k = nextOffset(previous, k);
  }
  return previous.slice(k).trim();
}

/** The chunk records: each core text after the overlap tail of the one before it. */
export function addChunkOverlap(
  cores: CoreChunk[],
  overlap: number,
  identity: SourceIdentity,
  fingerprint: string,
): KnowledgeChunk[] {
  return cores.map((core, i) => {
    const tail = i > 0 && overlap > 0 ? overlapTail(cores[i - 1].text, overlap) : "";
    const overlapCharacters = tail === "" ? 0 : countChars(tail);
    return {
      id: chunkId(i + 1),
      index: i + 1,
      characters: tail === "" ? core.characters : overlapCharacters + 2 + core.characters,
      coreCharacters: core.characters,
      overlapCharacters,
      text: tail === "" ? core.text : `${tail}\n\n${core.text}`,
      provenance: {
        sourceFile: identity.file,
        sourceFormat: identity.format,
        lineStart: core.lineStart,
        lineEnd: core.lineEnd,
        headingPath: [...core.headingPath],
        locators: [...core.locators],
        contentFingerprint: fingerprint,
      },
    };
  });
}

/** The whole chunking pipeline over normalised settings. */
export function chunkMarkdown(
  markdown: string,
  sourcePath: string,
  settings: RagSettings,
): ChunkedDocument {
  const identity = describeSource(sourcePath);
  const fingerprint = fnv1a32Fingerprint(markdown);
  const blocks = splitSourceBlocks(markdown);
  collectBlockLocators(blocks, identity.format);
  const cores = assembleCoreChunks(blocks, settings);
  const chunks = addChunkOverlap(cores, settings.chunkOverlap, identity, fingerprint);
  return { identity, fingerprint, chunks };
}
