// Building a knowledge package in the page from documents of 1 MB and 4 MB holding every
// feature the builder reads, and from 1 MB of one-character lines (the most lines per byte).
// Run with `npx vitest bench --run src/knowledge`; a 1 MB build should stay well under a second
// and the time should grow linearly with the size.

import { bench, describe } from "vitest";
import { buildKnowledgePackage } from "./package";

const WORDS = ["the", "quarterly", "report", "shows", "revenue", "growth", "across", "regions"];
const CJK = ["季度", "报告", "显示", "收入", "增长", "各个", "地区", "需求"];

function generateDocument(targetLength: number): string {
  let seed = 42;
  const pick = (n: number) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return seed % n;
  };
  const words = (count: number, from: string[], separator: string) =>
    Array.from({ length: count }, () => from[pick(from.length)]).join(separator);
  const speech = () => words(30, WORDS, " ");
  const parts: string[] = [];
  let length = 0;
  for (let section = 1; length < targetLength; section++) {
    const lines = [
      `# Chapter ${section}`,
      `## Page ${section * 3}`,
      `<!-- page number: ${section * 3 + 1} -->`,
      ...Array.from({ length: 6 }, () => words(40 + pick(120), WORDS, " ")),
      `### Slide ${section}\n\n<!-- slide: ${section} -->`,
      ...Array.from({ length: 4 }, (_, t) => `**[00:0${t}:00 → 00:0${t}:30]** ${speech()}`),
      "| Region | Revenue |\n| --- | ---: |\n| North | 1,234 |",
      "```python\ndef total(rows):\n\n    return sum(rows)\n```",
      words(800, WORDS, " "),
      words(150, CJK, ""),
      `Emoji \u{1F600} and ![chart](chart.png) and [the appendix](appendix.md).`,
      section % 5 === 0 ? `## CRLF section\r\n\r\n${words(20, WORDS, " ")}\r\n` : "",
    ];
    const text = `${lines.join("\n\n")}\n\n`;
    parts.push(text);
    length += text.length;
  }
  return parts.join("");
}

const settings = { chunkSize: 1200, chunkOverlap: 120, chunkStrategy: "balanced" };

describe.each([1, 4])("%i MB", (megabytes) => {
  const markdown = generateDocument(megabytes * 1024 * 1024);
  bench("build the package", () => {
    buildKnowledgePackage(markdown, "/docs/Report.pdf", settings, []);
  });
});

describe("1 MB of short lines", () => {
  const markdown = "x\n".repeat(512 * 1024);
  bench("build the package", () => {
    buildKnowledgePackage(markdown, "/docs/Lines.txt", settings, []);
  });
});
