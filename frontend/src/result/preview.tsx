// Rendered Markdown for the result view and the document viewer: front matter left out, the
// Markdown rendered with tables, fenced code and strikethrough, the HTML sanitised. Links in a
// preview never navigate the window and never open anything.
import createDOMPurify from "dompurify";
import { Marked } from "marked";
import type { KeyboardEvent, MouseEvent } from "react";

const markdown = new Marked({ gfm: true, breaks: false, async: false });

// A sanitiser of our own, so the hook below touches nothing else on the page.
const purify = typeof window === "undefined" ? null : createDOMPurify(window);
purify?.addHook("afterSanitizeAttributes", (node) => {
  if (node instanceof Element && node.getAttribute("target") === "_blank") {
    node.setAttribute("rel", "noopener noreferrer");
  }
});

/** The text without a leading front matter block and the line feeds right after it. */
export function stripFrontMatter(text: string): string {
  if (!text.startsWith("---\n")) return text;
  // The closing line may follow the opening one directly (an empty block).
  const close = text.indexOf("\n---\n", 3);
  if (close < 0) return text;
  let end = close + 5;
  while (text.charCodeAt(end) === 10) end++;
  return text.slice(end);
}

/** Sanitised HTML of the Markdown; empty when no sanitiser can run here. */
export function renderMarkdownPreview(text: string | null | undefined): string {
  if (!purify || !purify.isSupported) return "";
  const html = markdown.parse(stripFrontMatter(text ?? ""), { async: false });
  return purify.sanitize(html, { ADD_ATTR: ["target"] });
}

function onLinkClick(event: MouseEvent) {
  const target = event.target as Element | null;
  if (target?.closest?.("a, area")) event.preventDefault();
}

// Enter is the key that follows a focused link; Tab still moves through them.
function onLinkKey(event: KeyboardEvent) {
  if (event.key === "Enter") onLinkClick(event as unknown as MouseEvent);
}

/** A rendered preview whose links are inert: clicks and key presses on them are suppressed. */
export function MarkdownPreview({ html, className = "" }: { html: string; className?: string }) {
  return (
    <div
      className={`markdown-preview ${className}`}
      onClick={onLinkClick}
      onAuxClick={onLinkClick}
      onKeyDown={onLinkKey}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
