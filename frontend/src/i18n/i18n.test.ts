import { afterEach, describe, expect, it } from "vitest";
import { en } from "./en";
import { getLocale, lookup, setLocale, tables, translate, type Table } from "./index";
import { zhCN } from "./zhCN";

const placeholders = (text: string) =>
  [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe("language tables", () => {
  // The interface's groups of keys; a key outside them is a slip of the pen.
  const GROUPS = [
    "app",
    "common",
    "language",
    "workflow",
    "profile",
    "rag",
    "privacy",
    "about",
    "firstRun",
    "mode",
    "drop",
    "files",
    "convert",
    "provision",
    "error",
    "staging",
    "output",
    "cleanup",
    "result",
    "doc",
    "batch",
    "diagnostics",
  ];

  it("hold the same keys, each in one of the interface's groups", () => {
    const keys = Object.keys(en);
    expect(Object.keys(zhCN).sort()).toEqual([...keys].sort());
    for (const key of keys) expect(key, key).toMatch(/^[A-Za-z]+\.[A-Za-z0-9_.-]+$/);
    const groups = new Set(keys.map((key) => key.slice(0, key.indexOf("."))));
    expect([...groups].sort()).toEqual([...GROUPS].sort());
  });

  // Keys whose last part comes from data are not checked by the compiler: each value the page
  // looks up must have its text.
  it.each([
    [
      "convert",
      "preflight downloading extracting ocr-init ocr-image ocr-page ocr-processing loading-model " +
        "transcribing processing converting formatting",
    ],
    ["common", "copy copied failed"],
    ["mode", "off local api help.off help.local help.api"],
    ["rag.grade", "good review poor"],
    [
      "rag.warning",
      "empty very_short no_headings large_chunk single_chunk garbled_text unclosed_fence " +
        "conversion_warnings",
    ],
    [
      "cleanup.rule",
      ["strip_cid", "dedup_lines", "repair_lines", "collapse_blanks", "detect_headings"]
        .flatMap((rule) => [`${rule}.label`, `${rule}.hint`])
        .join(" "),
    ],
  ])("have a text for every %s key looked up from data", (prefix, names) => {
    const missing = names.split(" ").filter((name) => !Object.hasOwn(en, `${prefix}.${name}`));
    expect(missing).toEqual([]);
  });

  it("give every key a Chinese text with the same placeholders", () => {
    const chinese = zhCN as Record<string, string>;
    for (const [key, text] of Object.entries(en)) {
      expect(chinese[key].trim(), key).not.toBe("");
      expect(placeholders(chinese[key]), key).toEqual(placeholders(text));
    }
  });

  it("write no Latin word in Chinese but the names of products, formats and models", () => {
    const names = new Set(
      (
        "Quibex Python MarkItDown Markdown Obsidian PDF Word DOCX PPTX XLSX XML EPUB HTML CSV " +
        "JSON JSONL README AI API RAG OCR ID MB MIT uv English OpenAI Anthropic Ollama LM Studio " +
        "Jan Groq Together Mistral Fireworks Tiny Base Small llama3 b api sk-ant cid:N cid:12"
      ).split(" "),
    );
    const stray: string[] = [];
    for (const [key, text] of Object.entries(zhCN)) {
      // Placeholders and file extensions read the same in every language.
      const bare = text.replace(/\{\w+\}/g, " ").replace(/\.[A-Za-z0-9]+\b/g, " ");
      for (const word of bare.match(/[A-Za-z][A-Za-z0-9]*(?:[-:][A-Za-z0-9]+)*/g) ?? []) {
        if (!names.has(word)) stray.push(`${key}: ${word}`);
      }
    }
    expect(stray).toEqual([]);
  });

  it("speak of this computer, not of a Mac", () => {
    for (const table of Object.values(tables)) {
      for (const text of Object.values(table)) expect(text).not.toMatch(/\bMac\b/);
    }
    expect(en["firstRun.lead"]).toContain("this computer");
    expect(en["privacy.useLocal"]).toContain("this computer");
    expect(en["about.localText"]).toContain("this computer");
    expect(zhCN["firstRun.lead"]).toContain("这台电脑");
  });
});

describe("lookup", () => {
  const sample: Record<"en" | "zh-CN", Table> = {
    en: { "a.both": "Both", "a.enOnly": "English only", "a.count": "{count} files ready" },
    "zh-CN": { "a.both": "两者", "a.count": "{count} 个文件" },
  };

  it("falls back from Chinese to English to the key itself", () => {
    expect(lookup(sample, "zh-CN", "a.both")).toBe("两者");
    expect(lookup(sample, "zh-CN", "a.enOnly")).toBe("English only");
    expect(lookup(sample, "zh-CN", "a.nowhere")).toBe("a.nowhere");
    expect(lookup(sample, "en", "a.nowhere")).toBe("a.nowhere");
    // Names of the object machinery are keys like any other.
    expect(lookup(sample, "en", "constructor")).toBe("constructor");
  });

  it.each([
    [{ count: 3 }, "3 files ready"],
    [{ count: "1,234" }, "1,234 files ready"],
    [undefined, "{count} files ready"],
    [{}, "{count} files ready"],
    [{ name: "x.pdf" }, "{count} files ready"],
    [{ count: 0, name: "ignored" }, "0 files ready"],
  ])("fills placeholders from %j", (params, expected) => {
    expect(lookup(sample, "en", "a.count", params)).toBe(expected);
  });

  it("fills only the parameters the map holds as its own entries", () => {
    const inherited = Object.create({ count: 7 }) as Record<string, number>;
    expect(lookup(sample, "en", "a.count", inherited)).toBe("{count} files ready");
  });

  it("leaves a placeholder-like text in a parameter alone", () => {
    expect(lookup(sample, "en", "a.count", { count: "{count}" })).toBe("{count} files ready");
  });
});

describe("setLocale", () => {
  afterEach(() => void setLocale("zh-CN"));

  it.each([
    ["en", "en"],
    ["zh-CN", "zh-CN"],
    ["en-US", "zh-CN"],
    ["EN", "zh-CN"],
    ["fr", "zh-CN"],
    [undefined, "zh-CN"],
    [null, "zh-CN"],
  ])("takes %j as %s and sets the document language", (value, expected) => {
    setLocale(expected === "en" ? "zh-CN" : "en");
    expect(setLocale(value)).toBe(expected);
    expect(getLocale()).toBe(expected);
    expect(document.documentElement.lang).toBe(expected);
  });

  it("switches the texts that translate gives", () => {
    setLocale("en");
    expect(translate("staging.ready.many", { count: 3 })).toBe("3 files ready");
    setLocale("zh-CN");
    expect(translate("staging.ready.many", { count: 3 })).toBe("3 个文件已就绪");
  });
});
