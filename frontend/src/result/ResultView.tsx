// The result view: one converted file, looked at four ways, cleaned up, copied and saved in the
// output profile in force. Clean-up state lives in the shell; what is kept here is short-lived.
import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { CleanupMethodPicker, CleanupRuleList } from "../intake/CleanupControls";
import { CloudPrivacyDialog } from "../intake/CloudPrivacyDialog";
import { useTranslate, type Translator } from "../i18n";
import type { KnowledgePackageBuild } from "../knowledge";
import type { CleanupState } from "../shell/pageState";
import type { ViewProps } from "../shell/viewProps";
import { ChoiceGroup } from "../ui/ChoiceGroup";
import { DocumentIcon } from "../ui/icons";
import { MarkdownPreview } from "../ui/MarkdownPreview";
import { Modal } from "../ui/Modal";
import { Spinner } from "../ui/Spinner";
import { lineDiff, type LineDiff } from "./lineDiff";
import type { CleanupMethod, ViewMode } from "./resultActions";
import {
  appliedChanges,
  cleanedText,
  currentText,
  displayedText,
  hasCleaned,
  resultSettings,
  resultSuggestedName,
  ruleChanges,
  sourceName,
} from "./resultModel";
import "../intake/intake.css";
import "./result.css";

/** How long the copy button shows its outcome. */
export const COPY_FEEDBACK_MS = 2000;

function formatCount(t: Translator, n: number): string {
  return new Intl.NumberFormat(t.locale).format(n);
}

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

      <div className="cleanup-bar">
        <span className="cleanup-bar-title">{t("cleanup.title")}</span>
        <CleanupMethodPicker
          value={cleanup.method}
          aiAvailable={settings.llmMode === "local" || settings.llmMode === "api"}
          onChoose={chooseMethod}
        />
        {!settings.cleanupSeen && cleanup.method === "none" && (
          <span className="badge badge-new">{t("common.new")}</span>
        )}
      </div>

      {cleanup.method === "rules" && <RulesPanel cleanup={cleanup} onToggle={toggleRule} />}
      {cleanup.method === "ai" && (
        <section className="cleanup-panel" data-testid="ai-panel">
          {cleanup.running ? (
            <div className="ai-running">
              <Spinner size="sm" />
              <span>{t("cleanup.aiRunning")}</span>
              <button
                type="button"
                className="btn btn-small"
                title={t("cleanup.aiOriginal")}
                disabled={aiCancelPressed}
                onClick={() => {
                  setAiCancelPressed(true);
                  shell.cancelAiCleanup();
                }}
              >
                {aiCancelPressed ? t("common.cancelling") : t("common.cancel")}
              </button>
            </div>
          ) : cleanup.aiCleaned === null ? (
            <>
              <p className="muted">
                {settings.llmMode === "api"
                  ? t("cleanup.aiDescription.api")
                  : t("cleanup.aiDescription.local")}
              </p>
              {settings.llmMode === "api" && (
                <p className="warning-line">⚠ {t("cleanup.apiWarning")}</p>
              )}
              {cleanup.aiNotice && <p className="warning-line">{cleanup.aiNotice}</p>}
              <div>
                <button type="button" className="btn btn-small" onClick={runAi}>
                  {t("cleanup.runAi")}
                </button>
              </div>
            </>
          ) : (
            <>
              <p>
                {cleanup.aiApplied && <span className="ok-text">{t("cleanup.applied")} </span>}
                <button type="button" className="link-button" onClick={runAi}>
                  {t("cleanup.runAgain")}
                </button>
              </p>
              {cleanup.aiNotice && <p className="warning-line">{cleanup.aiNotice}</p>}
            </>
          )}
        </section>
      )}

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
          {t("result.sourceFormat", { format })}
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
          <p className="muted">{t("result.unsavedWarning")}</p>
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

function ViewModes({
  cleanup,
  cleaned,
  onMode,
}: {
  cleanup: CleanupState;
  cleaned: boolean;
  onMode: (mode: ViewMode) => void;
}) {
  const t = useTranslate();
  const modes = [
    ["preview", "common.preview", "result.rendered"],
    ["source", "common.source", "result.raw"],
    ...(cleaned
      ? ([
          ["split", "common.split", "result.splitHelp"],
          ["changes", "common.changes", "result.changesHelp"],
        ] as const)
      : []),
  ] as const;
  return (
    <ChoiceGroup
      label={t("doc.viewMode")}
      value={cleanup.viewMode}
      onChoose={onMode}
      choices={modes.map(([mode, label, help]) => ({
        value: mode,
        text: t(label),
        title: t(help),
      }))}
    />
  );
}

function RulesPanel({
  cleanup,
  onToggle,
}: {
  cleanup: CleanupState;
  onToggle: (key: string) => void;
}) {
  const t = useTranslate();
  const summary = cleanup.rulesSummary;
  let status: string | null = null;
  if (cleanup.running) status = t("cleanup.cleaning");
  else if (summary) {
    const total = appliedChanges(summary);
    status =
      total === 0
        ? t("cleanup.noChanges")
        : total === 1
          ? t("cleanup.changeCount.one")
          : t("cleanup.changeCount.many", { count: formatCount(t, total) });
  }
  return (
    <section className="cleanup-panel" data-testid="rules-panel">
      <p className="muted">
        {t("cleanup.rulesDescription")}{" "}
        {status && (
          <strong className="rules-status" data-testid="rules-status">
            {status}
          </strong>
        )}
      </p>
      <CleanupRuleList
        rules={cleanup.rules}
        onToggle={onToggle}
        disabled={cleanup.running}
        changes={(key) => (summary ? ruleChanges(summary, key) : null)}
      />
    </section>
  );
}

function QualityReport({ pack }: { pack: KnowledgePackageBuild }) {
  const t = useTranslate();
  const { report } = pack;
  const gradeClass =
    report.grade === "poor"
      ? " badge-err"
      : report.grade === "review"
        ? " badge-warn"
        : " badge-ok";
  const figures: [string, string][] = [
    [t("rag.score"), String(report.score)],
    [t("rag.chunks"), String(report.chunks)],
    [t("rag.average"), t("rag.averageChars", { count: report.averageChunk })],
    [t("rag.traceability"), `${report.traceabilityCoverage}%`],
    [t("rag.sourceAnchors"), `${report.anchorCoverage}%`],
  ];
  return (
    <section className="card quality-report" aria-label={t("rag.report")}>
      <div className="quality-head">
        <div>
          <h3>{t("rag.report")}</h3>
          <p className="hint">{t("rag.reportHelp")}</p>
        </div>
        <span className={`badge${gradeClass}`} data-testid="quality-grade">
          {report.score}/100 · {t.key(`rag.grade.${report.grade}`)}
        </span>
      </div>
      <dl className="figures">
        {figures.map(([label, value]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{value}</dd>
          </div>
        ))}
      </dl>
      {report.warnings.length > 0 && (
        <ul className="quality-warnings">
          {report.warnings.map((id) => (
            <li key={id}>{t.key(`rag.warning.${id}`)}</li>
          ))}
        </ul>
      )}
      <p className="hint">{t("rag.embeddingNotice")}</p>
      <p className="hint">{t("rag.packageContents")}</p>
    </section>
  );
}

function DiffView({ diff }: { diff: LineDiff }) {
  const t = useTranslate();
  if (diff.kind === "summary") {
    return (
      <div className="diff-summary" data-testid="diff-summary">
        <p>{t("result.largeDiff")}</p>
        <p>
          <span className="diff-added">+{formatCount(t, diff.added)}</span>{" "}
          <span className="diff-removed">−{formatCount(t, diff.removed)}</span> {t("cleanup.lines")}
        </p>
      </div>
    );
  }
  return (
    <ol className="diff" data-testid="diff">
      {diff.rows.map((row, i) => (
        <li key={i} className={`diff-row ${row.type}`} data-type={row.type}>
          <span className="diff-gutter" aria-hidden="true">
            {row.type === "add" ? "+" : row.type === "del" ? "−" : " "}
          </span>
          <span className="diff-text">{row.text === "" ? " " : row.text}</span>
        </li>
      ))}
    </ol>
  );
}

/** Keeps two panes at the same proportion of their scroll range. */
function useLinkedScroll(a: RefObject<HTMLDivElement | null>, b: RefObject<HTMLDivElement | null>) {
  const ignore = useRef<HTMLDivElement | null>(null);
  return (from: "a" | "b") => {
    const source = (from === "a" ? a : b).current;
    const target = (from === "a" ? b : a).current;
    if (!source || !target) return;
    if (ignore.current === source) return;
    const ratio = source.scrollTop / Math.max(1, source.scrollHeight - source.clientHeight);
    ignore.current = target;
    target.scrollTop = ratio * Math.max(1, target.scrollHeight - target.clientHeight);
    requestAnimationFrame(() => {
      if (ignore.current === target) ignore.current = null;
    });
  };
}

function SplitView({ before, after }: { before: string; after: string }) {
  const t = useTranslate();
  const left = useRef<HTMLDivElement>(null);
  const right = useRef<HTMLDivElement>(null);
  const onScroll = useLinkedScroll(left, right);
  return (
    <div className="split-view" data-testid="split-view">
      <section className="split-pane">
        <h4>{t("cleanup.before")}</h4>
        <div ref={left} className="split-scroll" onScroll={() => onScroll("a")}>
          <MarkdownPreview markdown={before} />
        </div>
      </section>
      <section className="split-pane">
        <h4>{t("cleanup.after")}</h4>
        <div ref={right} className="split-scroll" onScroll={() => onScroll("b")}>
          <MarkdownPreview markdown={after} />
        </div>
      </section>
    </div>
  );
}
