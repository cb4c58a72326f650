// Markdown shown as a page: front matter dropped, rendered with tables, fenced code and
// strikethrough, sanitised, and with links that never navigate the window.
import DOMPurify from "dompurify";
import { marked } from "marked";
import { useMemo, type SyntheticEvent } from "react";
import "./markdownPreview.css";

/** The text without a leading "---" block and the line feeds right after it. */
export function stripFrontMatter(text: string): string {
  if (!text.startsWith("---\n")) return text;
  const close = text.indexOf("\n---\n", 3);
  if (close < 0) return text;
  return text.slice(close + 5).replace(/^\n+/, "");
}

/** Sanitised HTML of a Markdown text; empty where no sanitiser can run. */
export function renderMarkdownPreview(text: string | null | undefined): string {
  if (!DOMPurify.isSupported) return "";
  const html = marked.parse(stripFrontMatter(text ?? ""), {
    async: false,
    gfm: true,
    breaks: false,
  });
  const body = DOMPurify.sanitize(html, { ADD_ATTR: ["target"], RETURN_DOM: true });
  if (!body) return "";
  for (const link of body.querySelectorAll("a[target]")) {
    if (link.getAttribute("target") === "_blank") link.setAttribute("rel", "noopener noreferrer");
  }
  return body.innerHTML;
}

/** Clicks and key presses on a link inside the preview do nothing; Tab still moves on. */
function suppressLinks(event: SyntheticEvent) {
  if ("key" in event && event.key === "Tab") return;
  if (event.target instanceof Element && event.target.closest("a")) event.preventDefault();
}

export function MarkdownPreview({ markdown }: { markdown: string }) {
  const html = useMemo(() => renderMarkdownPreview(markdown), [markdown]);
  return (
    <div
      className="markdown-preview"
      onClick={suppressLinks}
      onKeyDown={suppressLinks}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
