// The name the page suggests for a single-file save: the output naming rule with {stem}, {ext}
// and {date}, the naming case, and the replacement of characters a file name cannot hold.
// Unlike the batch outputs named on the native side, "slug" keeps only ASCII letters and digits
// and reserved device names get no guard.

import { formatUtcDate, lastSegment } from "./text";

// Unicode White_Space at either end, trimmed from the rendered name.
const WHITE_SPACE =
  "[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]+";
const EDGE_SPACE = new RegExp(`^${WHITE_SPACE}|${WHITE_SPACE}$`, "g");
// Characters a Windows file name cannot hold; each becomes one "-".
const NOT_IN_FILE_NAMES = /["*/:<>?\\|\u0000-\u001f]/g;

function trimWhiteSpace(text: string): string {
  return text.replace(EDGE_SPACE, "");
}

function replaceAll(text: string, placeholder: string, value: string): string {
  return text.split(placeholder).join(value);
}

/** Stem and lower-case extension of the last segment of a name or path. */
export function nameParts(nameOrPath: string): { stem: string; ext: string } {
  const segment = lastSegment(nameOrPath);
  const dot = segment.lastIndexOf(".");
  const stem = dot > 0 ? segment.slice(0, dot) : segment;
  const ext = dot > 0 ? segment.slice(dot + 1).toLowerCase() : "";
  return { stem: stem === "" ? "output" : stem, ext };
}

export function sanitizeFileName(text: string): string {
  return text.replace(NOT_IN_FILE_NAMES, "-");
}

/** The suggested file name, ".md" included; never empty before the extension. */
export function suggestedFileName(
  nameOrPath: string,
  template: string,
  namingCase: string,
  now: Date = new Date(),
): string {
  const trimmedTemplate = template.trim();
  const { stem, ext } = nameParts(nameOrPath);
  let name = replaceAll(trimmedTemplate === "" ? "{stem}" : trimmedTemplate, "{stem}", stem);
  name = replaceAll(name, "{ext}", ext);
  name = replaceAll(name, "{date}", formatUtcDate(now));
  if (namingCase === "lower") {
    name = name.toLowerCase();
  } else if (namingCase === "slug") {
    name = name
      .toLowerCase()
      .replace(/[^a-z0-9]+/g, "-")
      .replace(/^-+|-+$/g, "");
  }
  name = trimWhiteSpace(sanitizeFileName(name));
  name = trimWhiteSpace(name.replace(/\.+$/, ""));
  return `${name === "" ? "output" : name}.md`;
}
