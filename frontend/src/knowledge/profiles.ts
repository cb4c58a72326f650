// Output profiles of a single-file save: "standard" leaves the Markdown as it is, "obsidian"
// puts a note's front matter in front of it. (The "rag" profile saves a knowledge package,
// built by buildKnowledgePackage.)

import { formatUtcDate, splitPathName } from "./text";

/**
 * The Obsidian front matter for a source, ended by a line feed: the title and alias are the
 * source's stem ("output" when it has none), the source line its file name.
 */
export function obsidianFrontMatter(sourceName: string, now: Date = new Date()): string {
  const name = splitPathName(sourceName);
  const title = JSON.stringify(name.hasName ? name.stem : "output");
  const source = JSON.stringify(name.hasName ? name.fileName : sourceName);
  return [
    "---",
    `title: ${title}`,
    "aliases:",
    `  - ${title}`,
    `source: ${source}`,
    `created: ${formatUtcDate(now)}`,
    "tags:",
    "  - quibex",
    "  - imported",
    "quibex_profile: obsidian",
    "---",
    "",
  ].join("\n");
}

/** The text to save for a profile other than "rag"; profiles are compared exactly. */
export function applyOutputProfile(
  markdown: string,
  sourceName: string,
  profile: string,
  now: Date = new Date(),
): string {
  if (profile !== "obsidian") return markdown;
  return `${obsidianFrontMatter(sourceName, now)}\n${markdown}`;
}
