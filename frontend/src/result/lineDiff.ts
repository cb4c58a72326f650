// The line diff of what clean-up changed: converted text against cleaned text, by the longest
// common subsequence of their lines. Above the line limit only line counts are compared, so the
// table never grows past (limit + 1)² entries.

export const DIFF_LINE_LIMIT = 2000;
export const LARGE_DOCUMENT_NOTE =
  "Document is large — showing a change summary instead of a full line diff.";

export interface DiffRow {
  type: "same" | "del" | "add";
  text: string;
}

export type LineDiff =
  | { kind: "full"; rows: DiffRow[]; added: number; removed: number }
  | { kind: "summary"; added: number; removed: number; note: string };

function countLines(lines: string[]): Map<string, number> {
  const counts = new Map<string, number>();
  for (const line of lines) counts.set(line, (counts.get(line) ?? 0) + 1);
  return counts;
}

/** Over the distinct lines of `from`: how many more times each occurs there than in `other`. */
function surplus(from: Map<string, number>, other: Map<string, number>): number {
  let total = 0;
  for (const [line, n] of from) total += Math.max(0, n - (other.get(line) ?? 0));
  return total;
}

export function lineDiff(converted: string, cleaned: string): LineDiff {
  const a = converted.split("\n");
  const b = cleaned.split("\n");
  if (a.length > DIFF_LINE_LIMIT || b.length > DIFF_LINE_LIMIT) {
    const countsA = countLines(a);
    const countsB = countLines(b);
    return {
      kind: "summary",
      added: surplus(countsB, countsA),
      removed: surplus(countsA, countsB),
      note: LARGE_DOCUMENT_NOTE,
    };
  }

  // lcs[i * width + j]: the common subsequence length of a[i..] and b[j..]; row c and column v
  // stay 0.
  const c = a.length;
  const v = b.length;
  const width = v + 1;
  const lcs = new Uint32Array((c + 1) * width);
  for (let i = c - 1; i >= 0; i--) {
    for (let j = v - 1; j >= 0; j--) {
      lcs[i * width + j] =
        a[i] === b[j]
          ? lcs[(i + 1) * width + j + 1] + 1
          : Math.max(lcs[(i + 1) * width + j], lcs[i * width + j + 1]);
    }
  }

  const rows: DiffRow[] = [];
  let added = 0;
  let removed = 0;
  let i = 0;
  let j = 0;
  while (i < c && j < v) {
    if (a[i] === b[j]) {
      rows.push({ type: "same", text: a[i] });
      i++;
      j++;
    } else if (lcs[(i + 1) * width + j] >= lcs[i * width + j + 1]) {
      // A deletion comes before an addition wherever both keep the subsequence.
      rows.push({ type: "del", text: a[i++] });
      removed++;
    } else {
      rows.push({ type: "add", text: b[j++] });
      added++;
    }
  }
  for (; i < c; i++, removed++) rows.push({ type: "del", text: a[i] });
  for (; j < v; j++, added++) rows.push({ type: "add", text: b[j] });
  return { kind: "full", rows, added, removed };
}
