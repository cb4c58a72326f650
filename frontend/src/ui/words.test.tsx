import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { keepWords } from "./words";

describe("keepWords", () => {
  it("keeps each Chinese word whole and leaves the text as it was", () => {
    const text = "添加适用于 Obsidian 的属性、别名和标签。";
    const { container } = render(<p>{keepWords(text)}</p>);
    expect(container.textContent).toBe(text);
    const words = [...container.querySelectorAll(".word")].map((w) => w.textContent);
    // Two-character words the line must not split; a single character, a Latin name, a space or
    // a punctuation mark is no piece of its own.
    expect(words).toEqual(expect.arrayContaining(["属性", "别名", "标签"]));
    for (const word of words) expect(word).toMatch(/^\p{Script=Han}{2,}$/u);
  });

  it("gives text without Chinese back as it is", () => {
    for (const text of ["Adds Obsidian-ready properties, aliases, and tags.", "", "1.2 MB"]) {
      expect(keepWords(text)).toBe(text);
    }
  });
});
