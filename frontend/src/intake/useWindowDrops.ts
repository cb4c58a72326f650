import { useEffect, useRef } from "react";
import { DRAG_DROP, DRAG_ENTER, DRAG_LEAVE, listen, listenWhileAlive } from "../bridge";

export interface WindowDropHandlers {
  /** The dropped paths; an empty list when the drop carried none. */
  drop(paths: string[]): void;
  enter(): void;
  leave(): void;
}

/**
 * Follows the window's file drag-and-drop events while the calling view is shown. Subscriptions
 * that complete after the view is gone are released at once.
 */
export function useWindowDrops(handlers: WindowDropHandlers) {
  const current = useRef(handlers);
  current.current = handlers;
  useEffect(
    () =>
      listenWhileAlive([
        () => listen(DRAG_DROP, ({ payload }) => current.current.drop(payload?.paths ?? [])),
        () => listen(DRAG_ENTER, () => current.current.enter()),
        () => listen(DRAG_LEAVE, () => current.current.leave()),
      ]),
    [],
  );
}
