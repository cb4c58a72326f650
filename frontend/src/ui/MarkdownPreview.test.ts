import { describe, expect, it } from "vitest";
import { renderMarkdownPreview, stripFrontMatter } from "./MarkdownPreview";

describe("front matter in the preview", () => {
  it.each([
    ["---\ntitle: a\n---\nBody", "Body"],
    ["---\ntitle: a\n---\n\n\nBody\n", "Body\n"],
    ["---\n---\nBody", "Body"],
    // Only the first closing line ends the block.
    ["---\na: 1\n---\nBody\n---\nmore", "Body\n---\nmore"],
    // No closing line, or not at the very start: nothing is removed.
    ["---\ntitle: a\nBody", "---\ntitle: a\nBody"],
    ["\n---\na\n---\nBody", "\n---\na\n---\nBody"],
    ["Text\n---\nmore\n---\n", "Text\n---\nmore\n---\n"],
    // The opening line is three dashes and nothing else.
    ["--- \ntitle: x\n---\nBody", "--- \ntitle: x\n---\nBody"],
    ["---\na\n---", "---\na\n---"],
  ])("%j shows %j", (text, shown) => {
    expect(stripFrontMatter(text)).toBe(shown);
  });
});

describe("rendered preview", () => {
  const html = (markdown: string | null) => {
    const box = document.createElement("div");
    box.innerHTML = renderMarkdownPreview(markdown);
    return box;
  };

  it("renders tables, fenced code and strikethrough, and keeps single line breaks", () => {
    const box = html("one\ntwo\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n~~old~~\n\n```js\nx < 1\n```");
    expect(box.querySelector("p")?.innerHTML).toBe("one\ntwo");
    expect(box.querySelectorAll("td")).toHaveLength(2);
    expect(box.querySelector("del")?.textContent).toBe("old");
    expect(box.querySelector("pre code")?.textContent).toBe("x < 1\n");
  });

  it("hides the front matter, sanitises the HTML and keeps link targets safe", () => {
    const box = html(
      '---\ntitle: "x"\n---\n\n# Head\n\n<script>window.__ran = 1</script>\n\n' +
        'Go <a href="https://example.org" target="_blank" onclick="alert(1)">site</a> ' +
        "[plain](https://example.org/p) <img src=x onerror=alert(1)>",
    );
    expect(box.querySelector("h1")?.textContent).toBe("Head");
    expect(box.textContent).not.toContain("title");
    expect(box.querySelector("script")).toBeNull();
    const [site, plain] = box.querySelectorAll("a");
    expect(site.getAttribute("target")).toBe("_blank");
    expect(site.getAttribute("rel")).toBe("noopener noreferrer");
    expect(site.hasAttribute("onclick")).toBe(false);
    expect(plain.hasAttribute("rel")).toBe(false);
    expect(box.querySelector("img")?.hasAttribute("onerror")).toBe(false);
  });

  it("treats a missing text as empty", () => {
    expect(renderMarkdownPreview(null)).toBe("");
    expect(renderMarkdownPreview(undefined)).toBe("");
  });
});
