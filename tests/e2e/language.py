"""The language check of the end-to-end tests: every text a person sees on the page is in the
page's language. In English no Chinese shows; in Chinese no Latin word shows but names."""

import re

# The texts a person sees: every rendered text node and placeholder outside `arguments[0]`.
VISIBLE_TEXTS = """
const skip = arguments[0];
const shown = (el) => el.checkVisibility({visibilityProperty: true}) && el.getClientRects().length > 0
    && !el.closest('details:not([open]) > :not(summary)') && !skip.some((s) => el.closest(s));
const texts = [];
const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
while (walker.nextNode()) {
  const el = walker.currentNode.parentElement;
  const text = walker.currentNode.textContent.trim();
  if (text && el && shown(el)) texts.push(text);
}
for (const el of document.querySelectorAll('input[placeholder], textarea[placeholder]'))
  if (shown(el) && el.placeholder) texts.push(el.placeholder);
return texts;
"""

# Kept as they are in every language: the bundled documents and the feedback address; what the
# sidecar reports (runtime, formats, engines); the fixed texts: the "Quibex Privacy" line of the
# notice, the file-name tokens and the sample file name of the naming settings. What documents
# hold and what they are called is the user's: converted text, file names and paths.
KEPT = ["pre.legal-text", "code", ".runtime-rows dd", ".format-label", ".format-ext",
        ".format-detail", ".engine-name", ".engine-row > .hint", ".first-run .eyebrow",
        ".template-row .mono", ".name-preview .mono", ".markdown-preview", ".markdown-source",
        ".result-title", ".chip-name", ".folder-path", ".batch-name", ".doc-name", ".diff-text"]
# The language choice names each language in its own.
LANGUAGE_NAMES = {"English", "中文"}

# Words that may stand in Chinese texts: names of the product, of formats, programs and services.
NAMES = {
    "Quibex", "Python", "MarkItDown", "Markdown", "PDF", "Word", "PowerPoint", "Excel", "EPUB",
    "DOCX", "PPTX", "XLSX", "XLS", "HTML", "CSV", "JSON", "JSONL", "XML", "TXT", "MD", "AI", "API",
    "URL", "OCR", "RAG", "LLM", "Obsidian", "OpenAI", "Anthropic", "Ollama", "LM", "Studio", "Groq",
    "Mistral", "Together", "Fireworks", "Jan", "MIT", "README", "uv", "ID", "KB", "MB", "GB",
    "B", "Whisper", "Tesseract", "Windows", "Linux", "Tiny", "Base", "Small",
}
# Format names, in capitals or, as in extension lists, in lower case.
FORMATS = {"PDF", "DOCX", "PPTX", "XLSX", "XLS", "EPUB", "HTML", "CSV", "JSON", "XML", "TXT", "MD"}
CJK = re.compile(r"[\u3000-\u303f\u3400-\u9fff\uf900-\ufaff\uff00-\uffef]")
WORD = re.compile(r"[A-Za-z][A-Za-z'’-]*")
# Written the same in every language: placeholders such as {stem}, extensions such as .md, web
# addresses and model tags such as llama3.1:8b.
TOKEN = re.compile(r"https?://\S+|\{\w+\}|\.[A-Za-z0-9]+\b|\b[A-Za-z]+\d[\w.:]*")


def stray_words(text):
    """The Latin words of a Chinese text that are not names."""
    return [w for w in WORD.findall(TOKEN.sub(" ", text))
            if w not in NAMES and w.upper() not in FORMATS]


def stray_texts(driver, lang, kept=()):
    """The visible texts (outside KEPT and `kept`) that are not in `lang`, and whether any text
    was found at all."""
    texts = [t for t in driver.execute(VISIBLE_TEXTS, KEPT + list(kept))
             if t not in LANGUAGE_NAMES]
    if lang == "en":
        return texts, [t for t in texts if CJK.search(t)]
    return texts, [t for t in texts if stray_words(t)]
