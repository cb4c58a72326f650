// The ways to look at a converted file beside its clean-up: the view-mode switch, the line
// changes and the two panes scrolled together.
import { useRef, type RefObject } from "react";
import { useTranslate } from "../i18n";
import type { CleanupState } from "../shell/pageState";
import { ChoiceGroup } from "../ui/ChoiceGroup";
import { MarkdownPreview } from "../ui/MarkdownPreview";
import type { LineDiff } from "./lineDiff";
import type { ViewMode } from "./resultActions";
import { formatCount } from "./resultModel";

export function ViewModes({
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

export function DiffView({ diff }: { diff: LineDiff }) {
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

function SplitPane({
  title,
  markdown,
  scrollRef,
  onScroll,
}: {
  title: string;
  markdown: string;
  scrollRef: RefObject<HTMLDivElement | null>;
  onScroll: () => void;
}) {
  return (
    <section className="split-pane">
      <h4>{title}</h4>
      <div ref={scrollRef} className="split-scroll" onScroll={onScroll}>
        <MarkdownPreview markdown={markdown} />
      </div>
    </section>
  );
}

export function SplitView({ before, after }: { before: string; after: string }) {
  const t = useTranslate();
  const left = useRef<HTMLDivElement>(null);
  const right = useRef<HTMLDivElement>(null);
  const onScroll = useLinkedScroll(left, right);
  return (
    <div className="split-view" data-testid="split-view">
      <SplitPane
        title={t("cleanup.before")}
        markdown={before}
        scrollRef={left}
        onScroll={() => onScroll("a")}
      />
      <SplitPane
        title={t("cleanup.after")}
        markdown={after}
        scrollRef={right}
        onScroll={() => onScroll("b")}
      />
    </div>
  );
}
