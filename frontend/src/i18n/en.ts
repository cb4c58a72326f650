// The English table: the reference table that holds every key of the interface.
export const en = {
  // Header badge, checking screen, health footer, cancelled notice
  "app.ready": "Ready",
  "app.partial": "Partial",
  "app.diagnostics": "Diagnostics",
  "app.checking": "Checking environment…",
  "app.cancelled": "Conversion cancelled",
  "app.dependencyHealth": "Dependency health",
  "app.issuesFound": "Issues found",
  "app.installed": "installed",
  "app.missing": "missing",
  "app.repair": "Repair",

  // Shared words and buttons
  "common.back": "Back",
  "common.refresh": "Refresh",
  "common.retry": "Retry",
  "common.restart": "Restart",
  "common.cancel": "Cancel",
  "common.cancelling": "Cancelling…",
  "common.clear": "Clear",
  "common.change": "Change…",
  "common.choose": "Choose…",
  "common.copy": "Copy",
  "common.copied": "Copied!",
  "common.failed": "Failed",
  "common.install": "Install",
  "common.installing": "Installing…",
  "common.notInstalled": "Not installed",
  "common.off": "Off",
  "common.view": "View",
  "common.source": "Source",
  "common.preview": "Preview",
  "common.split": "Split",
  "common.changes": "Changes",
  "common.new": "New",
  "common.loading": "Loading",

  // Settings view: language
  "language.title": "Language",
  "language.description": "Choose the language used by the Quibex interface.",
  "language.english": "English",
  "language.chinese": "中文",

  // Workflow panel
  "workflow.preflight": "Conversion preflight",
  "workflow.preflightHelp":
    "Review processing needs, destination format, and data routing before conversion.",
  "workflow.files": "Files",
  "workflow.totalSize": "Total size",
  "workflow.ocrItems": "OCR items",
  "workflow.audioItems": "Audio items",
  "workflow.localOnly": "Local only",
  "workflow.cloudAi": "Cloud AI enabled",

  // Output purpose
  "profile.title": "Output purpose",
  "profile.standard": "Standard",
  "profile.standardHelp": "Clean Markdown with no added metadata.",
  "profile.rag": "AI / RAG",
  "profile.ragHelp": "Creates reusable chunks, source metadata, and a machine-readable manifest.",
  "profile.obsidian": "Obsidian",
  "profile.obsidianHelp": "Adds Obsidian-ready properties, aliases, and tags.",

  // Knowledge-pack recipe and report
  "rag.recipe": "Knowledge-pack recipe",
  "rag.recipeHelp": "Reusable local chunking settings for Markdown and its manifest.",
  "rag.saved": "Saved recipe",
  "rag.strategy": "Chunk strategy",
  "rag.balanced": "Balanced",
  "rag.headings": "By headings",
  "rag.chunkSize": "Target size",
  "rag.overlap": "Overlap",
  "rag.characters": "chars",
  "rag.manifest": "JSON manifest",
  "rag.manifestHelp": "Required for provenance and quality data",
  "rag.report": "Knowledge-pack quality",
  "rag.reportHelp": "A local structural check of the generated RAG package.",
  "rag.chunks": "Chunks",
  "rag.average": "Avg. chunk",
  "rag.score": "Structural score",
  "rag.traceability": "Line traceability",
  "rag.sourceAnchors": "Page / time anchors",
  "rag.grade.good": "Structurally ready",
  "rag.grade.review": "Review recommended",
  "rag.grade.poor": "Review required",
  "rag.embeddingNotice":
    "Important: Quibex has created chunks only; it has not generated embeddings. Document Embedding during indexing and Query Embedding during retrieval must use the same model ID, revision, and vector dimensions. If any of these change, re-embed the documents.",
  "rag.packageContents":
    "The saved package includes README, cleaned Markdown, JSONL chunks, manifest, quality report, and extracted assets when available.",
  "rag.warning.empty": "No extractable text was found.",
  "rag.warning.very_short": "Very little text was extracted; compare it with the source file.",
  "rag.warning.no_headings": "No headings detected; balanced paragraph chunking was used.",
  "rag.warning.large_chunk": "One or more chunks exceed the target size.",
  "rag.warning.single_chunk": "The document could not be divided into multiple useful chunks.",
  "rag.warning.garbled_text": "Possible garbled or replacement characters were detected.",
  "rag.warning.unclosed_fence": "An unclosed Markdown code fence was detected.",
  "rag.warning.conversion_warnings": "The converter reported warnings that require review.",
  "rag.packageSave": "Save knowledge pack",
  "rag.packageSaveHelp":
    "Save a standard folder with Markdown, chunks, provenance, manifest, quality report, and assets.",

  // Cloud privacy confirmation
  "privacy.title": "Send document content to cloud AI?",
  "privacy.detail.one":
    "The selected AI operation may send this document’s text or images to your configured API provider.",
  "privacy.detail.many":
    "The selected AI operation may send content from {count} documents to your configured API provider.",
  "privacy.endpoint":
    "Data is sent only to the endpoint configured in Settings. Quibex does not retain it.",
  "privacy.allow": "Allow & continue",
  "privacy.useLocal": "Cancel and choose Local mode to keep processing on this computer.",

  // About view
  "about.open": "About, privacy & licenses",
  "about.title": "About Quibex",
  "about.subtitle":
    "A local-first document workflow for Markdown, AI knowledge bases, and private processing.",
  "about.version": "Version 0.2.1",
  "about.localTitle": "Local by default",
  "about.localText":
    "Documents stay on this computer unless you explicitly approve a cloud AI action.",
  "about.controlTitle": "You control the output",
  "about.controlText":
    "Source files are not modified. Results are written only to locations you choose.",
  "about.cloudTitle": "Cloud AI is optional",
  "about.cloudText":
    "API mode sends content directly to the endpoint you configure and requires confirmation.",
  "about.privacy": "Privacy policy",
  "about.notice": "Copyright notice",
  "about.license": "MIT license",
  "about.thirdParty": "Third-party licenses",
  "about.services": "Third-party network services",
  "about.feedback": "Feedback and privacy contact",
  "about.feedbackHint": "Redact sensitive content before sending a report.",
  "about.emailFeedback": "Send email",
  "about.loading": "Loading bundled legal documents…",
  "about.loadFailed": "The bundled legal documents could not be loaded.",

  // First-run privacy notice
  "firstRun.title": "Read the privacy policy before setup",
  "firstRun.lead":
    "Quibex is local-first. This notice explains what stays on this computer and when a third party may receive a network request.",
  "firstRun.localTitle": "Local by default",
  "firstRun.local": "Documents and results are not uploaded to a Quibex server.",
  "firstRun.cloudTitle": "Cloud AI is opt-in",
  "firstRun.cloud":
    "Content is sent only to the provider you configure and only after confirmation.",
  "firstRun.analyticsTitle": "Anonymous metrics are optional",
  "firstRun.analytics":
    "If you opt in, Quibex records launches, conversion outcomes, feature categories, app version, and operating-system family.",
  "firstRun.telemetryOptIn": "Help improve Quibex with anonymous usage metrics",
  "firstRun.telemetryHint":
    "No filenames, paths, document content, conversion output, API keys, or hardware identifiers. You can turn this off in Settings.",
  "firstRun.downloadTitle": "Setup downloads",
  "firstRun.download":
    "The direct build downloads declared runtime components; document content is not included.",
  "firstRun.readPolicy": "Read the complete bundled privacy policy",
  "firstRun.noSetup":
    "Quibex will not begin downloading or installing runtime components until you accept.",
  "firstRun.accept": "I have read this — enter Quibex",

  // Mode switch
  "mode.title": "Intelligence",
  "mode.off": "Off",
  "mode.local": "Local",
  "mode.api": "API",
  "mode.help.off": "No AI — fully offline. Only rule-based cleanup is available.",
  "mode.help.local": "Use a local model (e.g. Ollama) for AI cleanup. Stays on your machine.",
  "mode.help.api": "Use a cloud API model for AI cleanup. Sends text to your provider.",

  // Drop zone
  "drop.aria": "Drop files or a folder, or click to browse",
  "drop.title": "Drop one file, several files, or a folder here — or click to pick files",
  "drop.label": "Drop files or a folder",
  "drop.hint.before": "or",
  "drop.hint.link": "browse to choose",

  // Open-file dialog filters and the drop zone's formats line
  "files.supported": "Supported files",
  "files.all": "All files",
  "files.formats": "PDF · DOCX · PPTX · XLSX · EPUB · HTML · CSV · JSON · images · audio",

  // Converting view
  "convert.preflight": "Checking file…",
  "convert.downloading": "Downloading file…",
  "convert.extracting": "Extracting content…",
  "convert.ocr-init": "Starting OCR…",
  "convert.ocr-image": "Reading image…",
  "convert.ocr-page": "Reading scanned pages…",
  "convert.ocr-processing": "Running OCR…",
  "convert.loading-model": "Loading transcription model…",
  "convert.transcribing": "Transcribing audio…",
  "convert.processing": "Processing…",
  "convert.converting": "Converting…",
  "convert.formatting": "Finishing up…",
  "convert.inProgress": "Conversion in progress",
  "convert.cancel": "Cancel conversion",

  // Provisioning view
  "provision.title": "Setting up Quibex",
  "provision.subtitle": "One-time setup of the local conversion engine.",
  "provision.setupTools": "Setup tools",
  "provision.downloadUv": "Download uv",
  "provision.runtime": "Runtime",
  "provision.packages": "Packages",
  "provision.converters": "Converters",
  "provision.complete": "Setup complete.",
  "provision.internet": "Internet required · this runs once",
  "provision.aiClient": "AI cleanup client",
  "provision.coreConverter": "Core document converter",
  "provision.formatSupport": "Format support",

  // Error card and toast
  "error.dismiss": "Dismiss error",
  "error.openDiagnostics": "Open Diagnostics",

  // Staging view
  "staging.ready.one": "1 file ready",
  "staging.ready.many": "{count} files ready",
  "staging.clearAll": "Clear all",
  "staging.removeAll": "Remove all staged files",
  "staging.remove": "Remove {name}",
  "staging.addMore": "Add more — drop files anywhere, or",
  "staging.chooseFiles": "Choose files…",
  "staging.chooseFolder": "Choose folder…",
  "staging.saveOutput": "Save output to",
  "staging.costWarning":
    "AI cleanup sends all {count} files to your configured API provider — cost and privacy implications, once per file.",
  "staging.heavy.one":
    "1 file needs OCR or transcription — expect a longer run, and the engine model loads on first use.",
  "staging.heavy.many":
    "{count} files need OCR or transcription — expect a longer batch run, and the engine model loads on first use.",
  "staging.convert": "Convert to AI-Ready Markdown",

  // Staging view: output set-up
  "output.next": "Next to source",
  "output.folder": "One folder",
  "output.mirror": "Mirror folders",
  "output.nextHelp": "Each .md is saved beside its source file",
  "output.folderHelp": "All .md files go into one chosen folder",
  "output.mirrorHelp": "Recreate the source folder structure under a chosen root",
  "output.noFolder": "No folder chosen",
  "output.mirrorHint": "Sub-folders of the dropped folder are recreated under this root.",
  "output.named": "Named",
  "output.changeNaming": "Change the naming convention in Diagnostics",

  // Clean-up choice and panel
  "cleanup.title": "Clean up",
  "cleanup.ruleBased": "Rule-based",
  "cleanup.rulesDescription":
    "Fast, offline rules — nothing leaves your machine. Toggle any rule to re-run.",
  "cleanup.ai": "AI",
  "cleanup.noneHelp": "Convert files as-is, no cleanup",
  "cleanup.rulesHelp": "Clean every file with fast, offline rules",
  "cleanup.aiHelp": "Clean every file with your configured AI model",
  "cleanup.aiDisabled": "Switch to Local or API mode to enable AI cleanup",
  "cleanup.cleaning": "Cleaning…",
  "cleanup.noChanges": "No changes needed.",
  "cleanup.changeCount.one": "1 change total.",
  "cleanup.changeCount.many": "{count} changes total.",
  "cleanup.aiRunning": "Cleaning with AI… large documents on a local model can take a few minutes.",
  "cleanup.aiOriginal": "Stop the AI cleanup and keep the original text",
  "cleanup.aiDescription.api":
    "Cleans the document with your configured API model, in one pass. Your raw result is kept.",
  "cleanup.aiDescription.local":
    "Cleans the document with your local model, in one pass. Your raw result is kept.",
  "cleanup.runAi": "Run AI cleanup",
  "cleanup.apiWarning": "This sends the document text to your configured API provider.",
  "cleanup.applied": "AI cleanup applied.",
  "cleanup.runAgain": "Run again",
  "cleanup.before": "Before cleanup",
  "cleanup.after": "After cleanup",
  "cleanup.markdownResult": "Markdown result",
  "cleanup.lines": "lines",
  "cleanup.rule.strip_cid.label": "Remove (cid:N) markers",
  "cleanup.rule.strip_cid.hint": "Strips PDF glyph artifacts like (cid:12)",
  "cleanup.rule.dedup_lines.label": "Remove duplicate lines",
  "cleanup.rule.dedup_lines.hint": "Drops repeated headers, footers, and page numbers",
  "cleanup.rule.repair_lines.label": "Rejoin broken lines",
  "cleanup.rule.repair_lines.hint": "Reconnects sentences split across lines or columns",
  "cleanup.rule.collapse_blanks.label": "Collapse blank runs",
  "cleanup.rule.collapse_blanks.hint": "Normalises long runs of empty lines",
  "cleanup.rule.detect_headings.label": "Detect headings",
  "cleanup.rule.detect_headings.hint": "Promotes clear heading lines to Markdown (conservative)",
  "cleanup.method": "Cleanup method",

  // Result view
  "result.rendered": "Rendered Markdown",
  "result.raw": "Raw Markdown text",
  "result.splitHelp": "Before and after cleanup, side by side",
  "result.changesHelp": "What cleanup changed vs the original",
  "result.openNew": "Open new",
  "result.openNewHelp": "Discard this result and convert a different file",
  "result.copyHelp": "Copy the current Markdown to the clipboard",
  "result.saveHelp": "Save the current Markdown to a .md file",
  "result.openQuestion": "Open a new file?",
  "result.unsavedWarning": "Your current result will be lost unless you save it first.",
  "result.discard": "Discard",
  "result.saveOpen": "Save & Open",
  "result.sourceFormat": "From: {format}",
  "result.saveAs": "Save as .md",

  // Document viewer
  "doc.back": "Back to the batch summary",
  "doc.viewMode": "View mode",
  "doc.copyMarkdown": "Copy the Markdown",
  "doc.document": "Document",

  // Batch progress and summary
  "batch.convertingCount.one": "Converting 1 file",
  "batch.convertingCount.many": "Converting {count} files",
  "batch.counts": "{done} done · {failed} failed",
  "batch.overall": "Overall batch progress",
  "batch.queue": "Conversion queue",
  "batch.stopHelp": "Stop the whole batch. Files already finished are kept.",
  "batch.cancelBatch": "Cancel batch",
  "batch.pending": "Pending",
  "batch.running": "Converting…",
  "batch.done": "Done",
  "batch.cancelled": "Cancelled",
  "batch.converted": "converted",
  "batch.failed": "failed",
  "batch.withNotices": "with notices",
  "batch.cleanupApplied": "Cleanup applied to every converted file.",
  "batch.results": "Conversion results",
  "batch.viewHelp": "View the converted Markdown",
  "batch.retryFailed": "Retry failed",
  "batch.retryHelp": "Re-run only the files that failed, with the same settings",
  "batch.copyFailures": "Copy failures",
  "batch.copyFailuresHelp": "Copy the list of failed files and their errors",
  "batch.openFolder": "Open folder",
  "batch.openFolderHelp": "Reveal the converted files in your file manager",
  "batch.newConversion": "New conversion",
  "batch.newHelp": "Clear this summary and start a new conversion",
  "batch.noticeHint": "Converted, but the file had no extractable content",

  // Settings and diagnostics view
  "diagnostics.title": "Diagnostics",
  "diagnostics.refresh": "Refresh capabilities",
  "diagnostics.checking": "Checking capabilities…",
  "diagnostics.loadFailed": "Could not load capabilities: {error}",
  "diagnostics.runtime": "Runtime",
  "diagnostics.formatSupport": "Format support",
  "diagnostics.optional": "Optional capabilities",
  "diagnostics.ocr": "OCR · Images & scanned PDFs",
  "diagnostics.audio": "Audio transcription",
  "diagnostics.audioModel": "Transcription model",
  "diagnostics.audioModelTiny": "Tiny · 78 MB · fastest",
  "diagnostics.audioModelBase": "Base · 148 MB · recommended",
  "diagnostics.audioModelSmall": "Small · 486 MB · higher quality",
  "diagnostics.audioModelHint":
    "Downloaded on first use. Base passed Quibex’s current Chinese, English, and moderate-noise synthetic quality gates.",
  "diagnostics.optionalNote":
    "Installed into the app's isolated Python environment. Internet required. No system packages needed.",
  "diagnostics.available": "Available",
  "diagnostics.broken": "Broken",
  "diagnostics.later": "Later version",
  "diagnostics.repairHint": "Click Repair on the main screen",
  "diagnostics.unknownError": "Unknown error",
  "diagnostics.output": "Output",
  "diagnostics.saveBatch": "Where to save (batch)",
  "diagnostics.outputRule": "Output location rule",
  "diagnostics.noFolderYet": "No folder chosen yet",
  "diagnostics.chooseFolder": "No folder chosen — choose one",
  "diagnostics.singleSaveHint":
    "Single files use a Save dialog; this rule applies to batch conversions.",
  "diagnostics.fileName": "File name",
  "diagnostics.nameCase": "Filename case",
  "diagnostics.presetStem": "The source file name",
  "diagnostics.presetExt": "Name plus original format",
  "diagnostics.presetDate": "Name plus today's date",
  "diagnostics.tokens":
    "Tokens: {stem} name · {ext} format · {date} today. .md is added automatically.",
  "diagnostics.letterCase": "Letter case",
  "diagnostics.keep": "Keep",
  "diagnostics.lowercase": "lowercase",
  "diagnostics.slug": "slug-case",
  "diagnostics.openAfter": "Open the output folder when a batch finishes",
  "diagnostics.openAfterHint": "Reveal the converted files in your file manager after a batch run.",
  "diagnostics.telemetryTitle": "Privacy & usage metrics",
  "diagnostics.telemetryLabel": "Share anonymous usage metrics",
  "diagnostics.telemetryHint":
    "Records launches, categorical feature use, success/failure, app version, and OS family. Never includes filenames, paths, document content, output, or API keys.",
  "diagnostics.provider": "LLM provider",
  "diagnostics.noIntelligence": "No intelligence features active. Conversions use MarkItDown only.",
  "diagnostics.serverUrl": "Server URL",
  "diagnostics.check": "Check",
  "diagnostics.checkingShort": "Checking…",
  "diagnostics.providerTestHint": "Test the connection and list available models",
  "diagnostics.localHint":
    "Works with Ollama, LM Studio, Jan, and any OpenAI-compatible local server",
  "diagnostics.type": "Type",
  "diagnostics.baseUrl": "Base URL",
  "diagnostics.apiKey": "API Key",
  "diagnostics.pasteKey": "Paste your key here",
  "diagnostics.keySavedPlaceholder": "Saved securely — enter a new key to replace it",
  "diagnostics.keySavedHint":
    "Saved in your operating system credential store; the key is never written to Quibex settings.",
  "diagnostics.clearKey": "Remove saved key",
  "diagnostics.test": "Test",
  "diagnostics.testing": "Testing…",
  "diagnostics.keyHint":
    "The key will be stored in your operating system credential store and sent only to the endpoint above",
  "diagnostics.apiCompatHint":
    "Works with OpenAI, Groq, Together, Mistral, Fireworks, and any OpenAI-compatible API",
  "diagnostics.anthropicHint":
    "Requests go to the Anthropic API at api.anthropic.com; Anthropic keys begin with sk-ant-.",
  "diagnostics.cleanupModel": "AI cleanup model",
  "diagnostics.cleanupModelHint": "Larger models generally clean more reliably.",
  "diagnostics.listModelsHint":
    "Run a check above to list models. Until then, AI cleanup auto-picks the first available model.",
  "diagnostics.cleanupUseHint": "Used for the optional AI cleanup pass on extracted Markdown.",
  "diagnostics.localModelHint":
    "Recommended: llama3.1:8b or larger. Small models tend to summarize instead of clean.",
  "diagnostics.autoModel": "Auto — first available",
  "diagnostics.imageDescription": "LLM image description during conversion",
  "diagnostics.imageDescriptionHint":
    "Adds image descriptions to the converted Markdown. May increase cost for API providers.",
  "diagnostics.imageToggleHint":
    "When enabled, the LLM describes images found in documents during conversion.",
  "diagnostics.conversionModel": "Conversion model",
  "diagnostics.conversionModelHint": "Choose the model used to describe images during conversion.",
  "diagnostics.visionHint":
    "Uses the same provider as AI cleanup. A vision-capable model works best.",
} as const satisfies Record<string, string>;

export type MessageKey = keyof typeof en;
