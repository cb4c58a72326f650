import { describe, expect, it } from "vitest";
import { DIFF_LINE_LIMIT, LARGE_DOCUMENT_NOTE, lineDiff, type DiffRow } from "./lineDiff";

const rows = (text: string) =>
  text.split(" ").map((cell): [string, string] => [cell[0], cell.slice(1)]);
const shape = (r: DiffRow[]) => r.map((row): [string, string] => [row.type[0], row.text]);

// A longest common subsequence length computed forwards, independently of the walk.
function lcsLength(a: string[], b: string[]): number {
  let prev = new Array<number>(b.length + 1).fill(0);
  for (let i = 1; i <= a.length; i++) {
    const cur = [0];
    for (let j = 1; j <= b.length; j++) {
      cur[j] = a[i - 1] === b[j - 1] ? prev[j - 1] + 1 : Math.max(prev[j], cur[j - 1]);
    }
    prev = cur;
  }
  return prev[b.length];
}

describe("line diff", () => {
  it.each([
    // converted, cleaned, rows as type letter + text, added, removed
    ["a\nb\nc", "a\nB\nc", "sa db aB sc", 1, 1],
    ["a\nb", "a\nb", "sa sb", 0, 0],
    ["x\ny", "y\nx", "dx sy ax", 1, 1],
    ["a\n\n\nb", "a\n\nb", "sa s d sb", 0, 1],
    ["", "new", "d anew", 1, 1],
    ["a\nb\nc", "c", "da db sc", 0, 2],
    ["c", "a\nb\nc", "aa ab sc", 2, 0],
  ])("%j against %j", (converted, cleaned, expected, added, removed) => {
    const diff = lineDiff(converted, cleaned);
    expect(diff.kind).toBe("full");
    if (diff.kind !== "full") return;
    expect(shape(diff.rows)).toEqual(rows(expected));
    expect([diff.added, diff.removed]).toEqual([added, removed]);
  });

  it("puts a deletion before an addition wherever both keep the common lines", () => {
    const diff = lineDiff("keep\nold one\nold two\nend", "keep\nnew one\nend");
    expect(diff.kind === "full" && shape(diff.rows)).toEqual([
      ["s", "keep"],
      ["d", "old one"],
      ["d", "old two"],
      ["a", "new one"],
      ["s", "end"],
    ]);
  });

  it("keeps a longest common subsequence and rebuilds both texts", () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
    const text = () =>
      Array.from({ length: Math.floor(random() * 12) }, () => "abcd"[Math.floor(random() * 4)]);
    for (let round = 0; round < 300; round++) {
      const a = text();
      const b = text();
      const diff = lineDiff(a.join("\n"), b.join("\n"));
      if (diff.kind !== "full") throw new Error("expected a full diff");
      const before = diff.rows.filter((r) => r.type !== "add").map((r) => r.text);
      const after = diff.rows.filter((r) => r.type !== "del").map((r) => r.text);
      expect(before.join("\n")).toBe(a.join("\n"));
      expect(after.join("\n")).toBe(b.join("\n"));
      const same = diff.rows.filter((r) => r.type === "same").length;
      expect(same).toBe(lcsLength(a.join("\n").split("\n"), b.join("\n").split("\n")));
      expect(diff.added).toBe(diff.rows.length - before.length);
      expect(diff.removed).toBe(diff.rows.length - after.length);
    }
  });

  it("compares full documents up to the limit and only counts lines above it", () => {
    const lines = (n: number, tag: string) =>
      Array.from({ length: n }, (_, i) => `${tag} ${i}`).join("\n");
    const atLimit = lineDiff(lines(DIFF_LINE_LIMIT, "x"), lines(DIFF_LINE_LIMIT, "x"));
    expect(atLimit.kind).toBe("full");
    expect(atLimit.added + atLimit.removed).toBe(0);

    const over = lineDiff(lines(DIFF_LINE_LIMIT + 1, "x"), lines(DIFF_LINE_LIMIT + 1, "y"));
    expect(over).toEqual({
      kind: "summary",
      added: DIFF_LINE_LIMIT + 1,
      removed: DIFF_LINE_LIMIT + 1,
      note: LARGE_DOCUMENT_NOTE,
    });
  });

  it("counts repeated lines by how many more times they occur on one side", () => {
    const big = Array.from({ length: DIFF_LINE_LIMIT }, (_, i) => `line ${i}`);
    const converted = [...big, "dup", "dup", "dup", "gone"].join("\n");
    const cleaned = [...big, "dup", "fresh", "fresh"].join("\n");
    expect(lineDiff(converted, cleaned)).toMatchObject({ kind: "summary", added: 2, removed: 3 });
  });
});
