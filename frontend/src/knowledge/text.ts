// Text helpers for the knowledge package. Every count and position is in Unicode scalar values
// (code points), never UTF-16 units, so an astral character counts once. Whitespace is the
// regular-expression whitespace class (`\s`), which is also what String.prototype.trim removes.

/** Whether a UTF-16 unit is one of the `\s` characters (all of them lie in the BMP). */
export function isWhitespaceUnit(unit: number): boolean {
  if (unit <= 0x20) return unit === 0x20 || (unit >= 0x09 && unit <= 0x0d);
  if (unit < 0xa0) return false;
  return (
    unit === 0xa0 ||
    unit === 0x1680 ||
    (unit >= 0x2000 && unit <= 0x200a) ||
    unit === 0x2028 ||
    unit === 0x2029 ||
    unit === 0x202f ||
    unit === 0x205f ||
    unit === 0x3000 ||
    unit === 0xfeff
  );
}

function isHigh(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLow(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

/** Code points in `text`; a lone surrogate counts as one, as string iteration does. */
export function countChars(text: string): number {
  let pairs = 0;
  const n = text.length - 1;
  for (let i = 0; i < n; i++) {
    if (isHigh(text.charCodeAt(i)) && isLow(text.charCodeAt(i + 1))) {
      pairs++;
      i++;
    }
  }
  return text.length - pairs;
}

/**
 * The UTF-16 offset of every code point of `text`, plus one past the end (length n + 1), or
 * null when the text holds no surrogate pair, so that code-point and unit offsets coincide.
 */
export function codePointOffsets(text: string): Int32Array | null {
  const chars = countChars(text);
  if (chars === text.length) return null;
  const offsets = new Int32Array(chars + 1);
  let k = 0;
  for (let i = 0; i < text.length; i++) {
    offsets[k++] = i;
    if (isHigh(text.charCodeAt(i)) && i + 1 < text.length && isLow(text.charCodeAt(i + 1))) i++;
  }
  offsets[k] = text.length;
  return offsets;
}

/** The unit offset where the last `count` code points of `text` begin (0 when it has fewer). */
export function offsetFromEnd(text: string, count: number): number {
  let i = text.length;
  for (let c = 0; c < count && i > 0; c++) {
    i--;
    if (i > 0 && isLow(text.charCodeAt(i)) && isHigh(text.charCodeAt(i - 1))) i--;
  }
  return i;
}

/** The unit offset just after the code point that starts at unit offset `i`. */
export function nextOffset(text: string, i: number): number {
  if (isHigh(text.charCodeAt(i)) && i + 1 < text.length && isLow(text.charCodeAt(i + 1))) {
    return i + 2;
  }
  return i + 1;
}

/** Non-overlapping occurrences of `needle` in `text`. */
export function countOccurrences(text: string, needle: string): number {
  let count = 0;
  let from = 0;
  for (;;) {
    const at = text.indexOf(needle, from);
    if (at < 0) return count;
    count++;
    from = at + needle.length;
  }
}

/** Today's date in UTC as YYYY-MM-DD; an instant before 1970 (or invalid) gives 1970-01-01. */
export function formatUtcDate(now: Date = new Date()): string {
  const time = now.getTime();
  const day = new Date(time >= 0 ? time : 0);
  const year = String(day.getUTCFullYear()).padStart(4, "0");
  const month = String(day.getUTCMonth() + 1).padStart(2, "0");
  const date = String(day.getUTCDate()).padStart(2, "0");
  return `${year}-${month}-${date}`;
}

/**
 * A path's last component, split at its last dot (a dot that starts the name belongs to the
 * stem). Both "/" and "\" separate components; trailing separators and "." components are
 * skipped, and a path that is empty, a root (a drive root too), or ends in ".." has no name.
 */
export interface PathName {
  hasName: boolean;
  fileName: string;
  stem: string;
  extension: string;
}

/** Where the last "/" or "\\" of a path or name stands; -1 when it has none. */
export function lastSeparator(path: string): number {
  return Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
}

/** What follows the last "/" or "\\" of a path (all of it when it has none). */
export function lastSegment(path: string): string {
  return path.slice(lastSeparator(path) + 1);
}

const NO_NAME: PathName = { hasName: false, fileName: "", stem: "", extension: "" };

export function splitPathName(path: string): PathName {
  let rest = path;
  for (;;) {
    rest = rest.replace(/[\\/]+$/, "");
    if (rest === "" || /^[A-Za-z]:$/.test(rest)) return NO_NAME;
    const separator = lastSeparator(rest);
    const last = rest.slice(separator + 1);
    if (last === ".") {
      // "a/." names "a"; a lone "." names nothing.
      if (separator < 0) return NO_NAME;
      rest = rest.slice(0, separator);
      continue;
    }
    if (last === "..") return NO_NAME;
    const dot = last.lastIndexOf(".");
    if (dot <= 0) return { hasName: true, fileName: last, stem: last, extension: "" };
    const stem = last.slice(0, dot);
    return { hasName: true, fileName: last, stem, extension: last.slice(dot + 1) };
  }
}
