// The result view: one converted file, looked at four ways, cleaned up, copied and saved in the
// output profile in force. Clean-up state lives in the shell; what is kept here is short-lived.
import { useEffect, useMemo, useRef, useState } from "react";
import { CloudPrivacyDialog } from "../intake/CloudPrivacyDialog";
import { useTranslate } from "../i18n";
import type { ViewProps } from "../shell/viewProps";
import { DocumentIcon } from "../ui/icons";
import { MarkdownPreview } from "../ui/MarkdownPreview";
import { Modal } from "../ui/Modal";
import { CleanupPanel } from "./CleanupPanel";
import { DiffView, SplitView, ViewModes } from "./CompareViews";
import { lineDiff } from "./lineDiff";
import { QualityReport } from "./QualityReport";
import type { CleanupMethod } from "./resultActions";
import {
  cleanedText,
  currentText,
  displayedText,
  hasCleaned,
  resultSettings,
  resultSuggestedName,
  sourceName,
} from "./resultModel";
import { keepWords } from "../ui/words";
import "../intake/intake.css";
import "./result.css";

/** How long the copy button shows its outcome. */
export const COPY_FEEDBACK_MS = 2000;

export function ResultView({ page, shell }: ViewProps) {
  const t = useTranslate();
  const result = page.singleResult;
  const cleanup = page.cleanup;
  const settings = resultSettings(page.settings);
  const [saved, setSaved] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [copyState, setCopyState] = useState<"copy" | "copied" | "failed">("copy");
  const [askCloud, setAskCloud] = useState(false);
  const [askOpenNew, setAskOpenNew] = useState(false);
  const [aiCancelPressed, setAiCancelPressed] = useState(false);
  const copyTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(copyTimer.current), []);
  // Closing the open-new question without leaving puts the focus back on Open new.
  const openNewButton = useRef<HTMLButtonElement>(null);
  const refocusOpenNew = useRef(false);
  useEffect(() => {
    if (askOpenNew || !refocusOpenNew.current) return;
    refocusOpenNew.current = false;
    openNewButton.current?.focus();
  }, [askOpenNew]);

  const markdown = result?.markdown ?? "";
  const format = result?.detectedFormat ?? "";
  const current = result ? currentText(result, cleanup) : "";
  const cleaned = hasCleaned(cleanup);
  const name = sourceName(page.sourcePath, page.sourceStem, format);
  const { chunkSize, chunkOverlap, chunkStrategy, includeManifest } = settings.ragSettings;
  const warnings = result?.warnings;
  const displayed = useMemo(
    () =>
      displayedText(
        current,
        name,
        settings.outputProfile,
        { chunkSize, chunkOverlap, chunkStrategy, includeManifest },
        warnings ?? [],
      ),
    [
      current,
      name,
      settings.outputProfile,
      chunkSize,
      chunkOverlap,
      chunkStrategy,
      includeManifest,
      warnings,
    ],
  );
  const diffText = cleaned && cleanup.viewMode === "changes" ? cleanedText(cleanup) : null;
  const diff = useMemo(
    () => (diffText === null ? null : lineDiff(markdown, diffText)),
    [markdown, diffText],
  );
  if (!result) return null;

  const suggestedName = resultSuggestedName(
    page.sourceStem,
    format,
    settings.namingTemplate,
    settings.namingCase,
  );
  const rag = settings.outputProfile === "rag";

  function chooseMethod(method: CleanupMethod) {
    if (shell.chooseCleanupMethod(method)) setSaved(false);
  }

  function toggleRule(key: string) {
    setSaved(false);
    shell.toggleCleanupRule(key);
  }

  function startAiCleanup() {
    setSaved(false);
    setAiCancelPressed(false);
    void shell.runAiCleanup();
  }

  function runAi() {
    if (settings.llmMode === "api") setAskCloud(true);
    else startAiCleanup();
  }

  async function copy() {
    let outcome: "copied" | "failed";
    try {
      await navigator.clipboard.writeText(displayed.text);
      outcome = "copied";
    } catch {
      outcome = "failed";
    }
    setCopyState(outcome);
    clearTimeout(copyTimer.current);
    copyTimer.current = setTimeout(() => setCopyState("copy"), COPY_FEEDBACK_MS);
  }

  async function save(): Promise<boolean> {
    setSaveError(null);
    const outcome = await shell.saveResult(
      {
        content: displayed.text,
        suggestedName,
        sourcePath: page.sourcePath || null,
        extractImages: settings.extractImages,
        manifest: displayed.pack ? displayed.pack.manifest : null,
        outputProfile: settings.outputProfile,
      },
      format,
    );
    if (outcome.outcome === "saved") setSaved(true);
    if (outcome.outcome === "failed") {
      setSaveError(t("result.saveFailed", { error: outcome.error ?? "" }));
    }
    return outcome.outcome === "saved";
  }

  function closeOpenNew() {
    refocusOpenNew.current = true;
    setAskOpenNew(false);
  }

  function openNew() {
    if (saved) void shell.openNewFile();
    else setAskOpenNew(true);
  }

  return (
    <section className="view result-view" data-view="result">
      <header className="result-head">
        <div className="result-title" title={page.sourceStem}>
          <DocumentIcon />
          <h2>{page.sourceStem}</h2>
        </div>
        <ViewModes cleanup={cleanup} cleaned={cleaned} onMode={shell.setViewMode} />
      </header>

      <CleanupPanel
        cleanup={cleanup}
        llmMode={settings.llmMode}
        cleanupSeen={settings.cleanupSeen}
        aiCancelPressed={aiCancelPressed}
        onChooseMethod={chooseMethod}
        onToggleRule={toggleRule}
        onRunAi={runAi}
        onCancelAi={() => {
          setAiCancelPressed(true);
          shell.cancelAiCleanup();
        }}
      />

      {rag && displayed.pack && <QualityReport pack={displayed.pack} />}

      {cleanup.viewMode === "split" && cleaned ? (
        <SplitView before={markdown} after={current} />
      ) : (
        <div
          className="result-content"
          role="region"
          aria-label={t("cleanup.markdownResult")}
          tabIndex={0}
          data-mode={diff ? "changes" : cleanup.viewMode === "preview" ? "preview" : "source"}
        >
          {diff ? (
            <DiffView diff={diff} />
          ) : cleanup.viewMode === "preview" ? (
            <MarkdownPreview markdown={displayed.text} />
          ) : (
            <pre className="markdown-source">{displayed.text}</pre>
          )}
        </div>
      )}

      <footer className="result-actions">
        <span
          className="source-badge"
          title={t("result.converter", { path: result.converterPath })}
          data-testid="source-badge"
        >
          {/* Format ids read in capitals, as on the staged files' chips. */}
          {t("result.sourceFormat", { format: format.toUpperCase() })}
          {result.warnings.length > 0 && (
            <span className="warning-mark" title={result.warnings.join("\n")}>
              {" "}
              ⚠
            </span>
          )}
        </span>
        <span className="spacer" />
        <button
          type="button"
          className="btn"
          title={t("result.openNewHelp")}
          onClick={openNew}
          ref={openNewButton}
          data-testid="open-new"
        >
          {t("result.openNew")}
        </button>
        <button type="button" className="btn" title={t("result.copyHelp")} onClick={copy}>
          {t.key(`common.${copyState}`)}
        </button>
        {saveError && (
          <span className="error-text save-error" role="alert">
            {saveError}
          </span>
        )}
        <button
          type="button"
          className="btn btn-primary"
          title={rag ? t("rag.packageSaveHelp") : t("result.saveHelp")}
          onClick={() => void save()}
        >
          {rag ? t("rag.packageSave") : t("result.saveAs")}
        </button>
      </footer>

      {askCloud && (
        <CloudPrivacyDialog
          count={1}
          onCancel={() => setAskCloud(false)}
          onAllow={() => {
            setAskCloud(false);
            startAiCleanup();
          }}
        />
      )}
      {askOpenNew && (
        <Modal
          labelledBy="open-new-title"
          className="open-new-dialog"
          onEscape={closeOpenNew}
          onBackdrop={closeOpenNew}
        >
          <h2 id="open-new-title">{t("result.openQuestion")}</h2>
          <p className="muted">{keepWords(t("result.unsavedWarning"))}</p>
          <div className="modal-actions">
            <button type="button" className="btn" onClick={closeOpenNew}>
              {t("common.cancel")}
            </button>
            <button type="button" className="btn" onClick={shell.clearResult}>
              {t("result.discard")}
            </button>
            <button
              type="button"
              className="btn btn-primary"
              onClick={async () => {
                if (!(await save())) return;
                setAskOpenNew(false);
                void shell.openNewFile();
              }}
            >
              {t("result.saveOpen")}
            </button>
          </div>
        </Modal>
      )}
    </section>
  );
}
