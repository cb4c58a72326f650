import { useEffect, useState } from "react";
import { DRAG_DROP, DRAG_ENTER, DRAG_LEAVE, listen, listenWhileAlive } from "../bridge";
import { useTranslate } from "../i18n";
import { UploadIcon } from "../ui/icons";

type DropState = "idle" | "drag-hover";

// Shows the files dropped on the window; highlights while a drag is over it.
export function DropZone({ onPaths }: { onPaths?: (paths: string[]) => void }) {
  const t = useTranslate();
  const [state, setState] = useState<DropState>("idle");
  const [paths, setPaths] = useState<string[]>([]);

  useEffect(
    () =>
      listenWhileAlive([
        () =>
          listen(DRAG_DROP, ({ payload }) => {
            setState("idle");
            const dropped = payload?.paths ?? [];
            if (dropped.length > 0) {
              setPaths(dropped);
              onPaths?.(dropped);
            }
          }),
        () => listen(DRAG_ENTER, () => setState("drag-hover")),
        () => listen(DRAG_LEAVE, () => setState((s) => (s === "drag-hover" ? "idle" : s))),
      ]),
    [onPaths],
  );

  return (
    <section className={`drop-zone ${state}`} data-state={state} data-testid="drop-zone">
      <UploadIcon className="drop-icon" />
      <p className="drop-label">{t("drop.label")}</p>
      <p className="hint">{t("files.formats")}</p>
      <ul data-testid="dropped">
        {paths.map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
    </section>
  );
}
