import { useState, type KeyboardEvent } from "react";
import type { IpcError } from "../bridge";
import { useTranslate, wordSpace } from "../i18n";
import { UploadIcon } from "../ui/icons";
import { chooseFiles } from "./dialogs";
import { ErrorCard } from "./ErrorCard";
import { useWindowDrops } from "./useWindowDrops";

type DropState = "idle" | "drag-hover" | "error";

/**
 * The idle screen's target: files or folders dropped on the window, or picked with the open
 * dialog by a click, Enter or Space. While an error is given it shows the error card instead and
 * opens no dialog.
 */
export function DropZone({
  onPaths,
  error = null,
  onDismissError = () => {},
  onOpenSettings,
}: {
  onPaths: (paths: string[]) => void;
  error?: IpcError | null;
  onDismissError?: () => void;
  onOpenSettings?: (key: string) => void;
}) {
  const t = useTranslate();
  const [hover, setHover] = useState<"idle" | "drag-hover">("idle");
  const state: DropState = error ? "error" : hover;

  useWindowDrops({
    drop: (paths) => {
      setHover("idle");
      if (paths.length > 0) onPaths(paths);
    },
    enter: () => setHover("drag-hover"),
    leave: () => setHover((s) => (s === "drag-hover" ? "idle" : s)),
  });

  function browse() {
    if (error) return;
    void chooseFiles(t).then((paths) => paths.length > 0 && onPaths(paths));
  }

  function onKeyDown(event: KeyboardEvent) {
    if (event.target !== event.currentTarget) return;
    if (event.key === "Enter" || event.key === " ") {
      event.preventDefault();
      browse();
    }
  }

  if (error) {
    return (
      <section className="drop-zone error" data-state={state} data-testid="drop-zone">
        <ErrorCard error={error} onDismiss={onDismissError} onOpenSettings={onOpenSettings} />
      </section>
    );
  }

  return (
    <section
      className={`drop-zone ${state}`}
      data-state={state}
      data-testid="drop-zone"
      role="button"
      tabIndex={0}
      aria-label={t("drop.aria")}
      title={t("drop.title")}
      onClick={browse}
      onKeyDown={onKeyDown}
    >
      <UploadIcon className="drop-icon" />
      <p className="drop-label">{t("drop.label")}</p>
      <p className="drop-hint">
        {t("drop.hint.before")}
        {wordSpace(t.locale)}
        <span className="drop-link">{t("drop.hint.link")}</span>
      </p>
      <p className="hint">{t("files.formats")}</p>
    </section>
  );
}
