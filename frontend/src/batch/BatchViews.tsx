// The batch views hosted by the shell: progress while the batch runs, the summary once it has
// ended, and the document viewer for one converted output. They show the rows of the page state
// and call the batch controller.
import { useState, type ReactNode } from "react";
import type { IpcError } from "../bridge";
import { useTranslate, type MessageKey, type Translator } from "../i18n";
import type { ViewProps } from "../shell/viewProps";
import type { BatchRow } from "../shell/pageState";
import { ChoiceGroup } from "../ui/ChoiceGroup";
import { ArrowLeftIcon, CheckIcon } from "../ui/icons";
import { MarkdownPreview } from "../ui/MarkdownPreview";
import { ProgressBar } from "../ui/ProgressBar";
import { Spinner } from "../ui/Spinner";
import { batchFigures, failureReport, rowKey } from "./controller";
import { useCopy } from "./useCopy";
import "./batch.css";

// The program's own failures, not the file's, all carry the code INTERNAL_ERROR; their titles
// tell them apart.
const INTERNAL_TITLES: Readonly<Record<string, MessageKey>> = {
  "Conversion failed": "error.code.CONVERSION_FAILED",
  "Sidecar unavailable": "error.sidecarUnavailable",
  "Could not write output file": "error.writeFailed",
};

/**
 * A failure's title. English shows the native title as sent; other languages show the page's
 * text for each code it knows, and the native title for a code it does not.
 */
export function failureTitle(t: Translator, error: IpcError): string {
  if (t.locale === "en") return error.title;
  if (error.code === "INTERNAL_ERROR" && Object.hasOwn(INTERNAL_TITLES, error.title)) {
    return t(INTERNAL_TITLES[error.title]);
  }
  const key = `error.code.${error.code}`;
  const text = t.key(key);
  return text === key ? error.title : text;
}

/**
 * A failed row's line: the title, then the detail as the native side wrote it. English joins
 * them with a dash; in Chinese the title ends as a sentence and the page's label introduces the
 * native text, as toasts and the error screen do.
 */
function FailureLine({ error, className }: { error: IpcError; className: string }) {
  const t = useTranslate();
  const english = t.locale === "en";
  return (
    <span className={className}>
      {failureTitle(t, error)}
      {(english || error.detail !== "") && (
        <>
          {english ? " — " : "。"}
          {!english && t("error.detail")}
          <span className="failure-detail">{error.detail}</span>
        </>
      )}
    </span>
  );
}

function statusText(t: Translator, status: string): string {
  switch (status) {
    case "pending":
      return t("batch.pending");
    case "running":
      return t("batch.running");
    case "done":
      return t("batch.done");
    case "failed":
      return t("batch.failed");
    case "cancelled":
      return t("batch.cancelled");
    default:
      return status;
  }
}

function StatusIcon({ status }: { status: string }) {
  const t = useTranslate();
  switch (status) {
    case "done":
      return (
        <span className="row-icon ok">
          <CheckIcon />
        </span>
      );
    case "failed":
      return (
        <span className="row-icon bad" aria-hidden="true">
          ✕
        </span>
      );
    case "cancelled":
      return (
        <span className="row-icon muted" aria-hidden="true">
          –
        </span>
      );
    case "running":
      return (
        <span className="row-icon">
          <Spinner size="sm" label={t("batch.running")} />
        </span>
      );
    default:
      return <span className="row-icon hollow" aria-hidden="true" />;
  }
}

/** One file in a batch list: its mark, its name over its detail, and View once it is converted. */
function BatchListRow({
  row,
  mark,
  detail,
  onOpen,
}: {
  row: BatchRow;
  mark: ReactNode;
  detail: ReactNode;
  onOpen: (row: BatchRow) => void;
}) {
  const t = useTranslate();
  return (
    <li className="batch-row" data-status={row.status} data-path={row.path}>
      {mark}
      <div className="batch-row-main">
        <span className="batch-name">{row.filename}</span>
        {detail}
      </div>
      {row.status === "done" && (
        <button
          type="button"
          className="btn btn-small"
          data-testid="view-document"
          title={t("batch.viewHelp")}
          onClick={() => onOpen(row)}
        >
          {t("common.view")}
        </button>
      )}
    </li>
  );
}

export function BatchProgressView({ page, shell }: ViewProps) {
  const t = useTranslate();
  const rows = page.batchRows ?? [];
  const figures = batchFigures(rows);
  const cancelling = page.batchPhase === "cancelling";
  const cancelText = cancelling ? t("common.cancelling") : undefined;
  return (
    <section className="view batch-view" data-view="batch-progress">
      <div className="card batch-head">
        <div className="batch-head-row">
          <div className="batch-title">
            <h2>
              {rows.length === 1
                ? t("batch.convertingCount.one")
                : t("batch.convertingCount.many", { count: rows.length })}
            </h2>
            <p className="muted">
              {t("batch.counts", { done: figures.done, failed: figures.failed })}
            </p>
          </div>
          <button
            type="button"
            className="btn"
            data-testid="cancel-batch"
            title={t("batch.stopHelp")}
            aria-label={cancelText ?? t("batch.cancelBatch")}
            disabled={cancelling}
            onClick={() => void shell.batch.cancelBatchRun()}
          >
            {cancelText ?? t("common.cancel")}
          </button>
        </div>
        <ProgressBar fraction={figures.fraction} label={t("batch.overall")} />
      </div>

      <ul className="card batch-list" aria-label={t("batch.queue")}>
        {rows.map((row) => (
          <BatchListRow
            key={rowKey(row)}
            row={row}
            mark={<StatusIcon status={row.status} />}
            detail={
              row.status === "running" ? (
                <ProgressBar
                  thin
                  fraction={row.frac}
                  label={row.frac === null ? t("batch.running") : row.filename}
                />
              ) : row.status === "failed" && row.error ? (
                <FailureLine error={row.error} className="batch-detail" />
              ) : (
                <span className="batch-detail">{statusText(t, row.status)}</span>
              )
            }
            onOpen={(r) => void shell.batch.openBatchDocument(r)}
          />
        ))}
      </ul>
    </section>
  );
}

function summaryDot(row: BatchRow): string {
  if (row.status === "done") return (row.warnings?.length ?? 0) > 0 ? "warn" : "ok";
  if (row.status === "failed") return "bad";
  return "muted";
}

function SummaryDetail({ row }: { row: BatchRow }) {
  const t = useTranslate();
  if (row.status === "done") {
    const warnings = row.warnings ?? [];
    return (
      <>
        {row.output_path && <span className="batch-detail path">→ {row.output_path}</span>}
        {warnings.length > 0 && <span className="batch-detail warn">⚠ {warnings.join(" · ")}</span>}
      </>
    );
  }
  if (row.status === "failed" && row.error) {
    return <FailureLine error={row.error} className="batch-detail bad" />;
  }
  if (row.status === "cancelled") {
    return <span className="batch-detail">{t("batch.cancelled")}</span>;
  }
  return null;
}

/** A text around its {count}: what comes before it and what after. */
function splitAtCount(text: string): [string, string] {
  const at = text.indexOf("{count}");
  return at < 0 ? [text, ""] : [text.slice(0, at), text.slice(at + "{count}".length)];
}

export function BatchSummaryView({ page, shell }: ViewProps) {
  const t = useTranslate();
  const rows = page.batchRows ?? [];
  const figures = batchFigures(rows);
  const [copyState, copy] = useCopy();
  // Each table text holds its count where the language puts it; the count shows in bold.
  const stats = (
    [
      [figures.done, t("batch.stat.converted")],
      [figures.failed, t("batch.stat.failed")],
      [figures.cancelled, t("batch.stat.cancelled")],
      [figures.withNotices, t("batch.stat.withNotices"), t("batch.noticeHint")],
    ] as const
  ).filter(([count]) => count > 0);

  return (
    <section className="view batch-view" data-view="batch-summary">
      <div className="card batch-head">
        <p className="batch-stats">
          {stats.map(([count, text, title], i) => {
            const [before, after] = splitAtCount(text);
            return (
              <span key={text} title={title}>
                {i > 0 && <span aria-hidden="true"> · </span>}
                {before}
                <strong>{count}</strong>
                {after}
              </span>
            );
          })}
        </p>
        {page.cleanupApplied && figures.done > 0 && (
          <p className="cleanup-applied">
            <CheckIcon /> {t("batch.cleanupApplied")}
          </p>
        )}
      </div>

      <ul className="card batch-list" aria-label={t("batch.results")}>
        {rows.map((row) => (
          <BatchListRow
            key={rowKey(row)}
            row={row}
            mark={<span className={`dot batch-dot tone-${summaryDot(row)}`} aria-hidden="true" />}
            detail={<SummaryDetail row={row} />}
            onOpen={(r) => void shell.batch.openBatchDocument(r)}
          />
        ))}
      </ul>

      <div className="batch-actions">
        {figures.failed > 0 && (
          <>
            <button
              type="button"
              className="btn"
              data-testid="retry-failed"
              title={t("batch.retryHelp")}
              onClick={() => void shell.batch.retryFailedItems()}
            >
              {t("batch.retryFailedCount", { count: figures.failed })}
            </button>
            <button
              type="button"
              className="btn"
              title={t("batch.copyFailuresHelp")}
              onClick={() => void copy(failureReport(rows))}
            >
              {copyState === "copied" ? t("common.copied") : t("batch.copyFailures")}
            </button>
          </>
        )}
        {figures.done > 0 && (
          <button
            type="button"
            className="btn"
            title={t("batch.openFolderHelp")}
            onClick={() => void shell.batch.openOutputFolder()}
          >
            {t("batch.openFolder")}
          </button>
        )}
        <button
          type="button"
          className="btn btn-primary"
          data-testid="new-conversion"
          title={t("batch.newHelp")}
          onClick={shell.batch.closeBatch}
        >
          {t("batch.newConversion")}
        </button>
      </div>
    </section>
  );
}

export function DocumentViewer({ page, shell }: ViewProps) {
  const t = useTranslate();
  const [mode, setMode] = useState<"preview" | "source">("preview");
  const [copyState, copy] = useCopy();
  const doc = page.viewedDocument;
  if (!doc) return null;
  return (
    <section className="view doc-view" data-view="document">
      <div className="view-bar">
        <button
          type="button"
          className="btn btn-ghost"
          data-testid="doc-back"
          title={t("doc.back")}
          onClick={shell.batch.closeDocument}
        >
          <ArrowLeftIcon /> {t("common.back")}
        </button>
        <h2 className="view-bar-title doc-name" title={doc.name}>
          {doc.name}
        </h2>
        <ChoiceGroup
          label={t("doc.viewMode")}
          value={mode}
          onChoose={setMode}
          choices={[
            { value: "preview", text: t("common.preview"), title: t("result.rendered") },
            { value: "source", text: t("common.source"), title: t("result.raw") },
          ]}
        />
        <button
          type="button"
          className="btn btn-small"
          title={t("doc.copyMarkdown")}
          onClick={() => void copy(doc.markdown)}
        >
          {t.key(`common.${copyState}`)}
        </button>
      </div>
      <div className="card doc-body" role="region" aria-label={t("doc.document")} tabIndex={0}>
        {mode === "preview" ? (
          <MarkdownPreview markdown={doc.markdown} />
        ) : (
          <pre className="markdown-source">{doc.markdown}</pre>
        )}
      </div>
    </section>
  );
}
