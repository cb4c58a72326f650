import { useEffect, useState } from "react";
import { DRAG_DROP, DRAG_ENTER, DRAG_LEAVE, listen, type DragDropPayload, type UnlistenFn } from "./bridge";

type DropState = "idle" | "drag-hover";

// Shows the files dropped on the window; highlights while a drag is over it.
export function DropZone({ onPaths }: { onPaths?: (paths: string[]) => void }) {
  const [state, setState] = useState<DropState>("idle");
  const [paths, setPaths] = useState<string[]>([]);

  useEffect(() => {
    let alive = true;
    const releases: UnlistenFn[] = [];
    const keep = (release: UnlistenFn) => {
      if (alive) releases.push(release);
      else release(); // the zone went away before the subscription completed
    };
    listen<DragDropPayload>(DRAG_DROP, ({ payload }) => {
      setState("idle");
      const dropped = payload?.paths ?? [];
      if (dropped.length > 0) {
        setPaths(dropped);
        onPaths?.(dropped);
      }
    }).then(keep, () => {});
    listen(DRAG_ENTER, () => setState("drag-hover")).then(keep, () => {});
    listen(DRAG_LEAVE, () => setState((s) => (s === "drag-hover" ? "idle" : s))).then(keep, () => {});
    return () => {
      alive = false;
      releases.forEach((release) => release());
    };
  }, [onPaths]);

  return (
    <section className={`drop-zone ${state}`} data-state={state} data-testid="drop-zone">
      <p>Drop files here</p>
      <ul data-testid="dropped">
        {paths.map((p) => (
          <li key={p}>{p}</li>
        ))}
      </ul>
    </section>
  );
}
