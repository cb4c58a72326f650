import { useEffect, useRef, useState } from "react";

/** How long a copy button reads "Copied!" or "Failed" in the batch views and the viewer. */
export const COPY_LABEL_MS = 1800;

export type CopyState = "copy" | "copied" | "failed";

export async function writeClipboard(text: string): Promise<void> {
  if (!navigator.clipboard) throw new Error("The clipboard is not available.");
  await navigator.clipboard.writeText(text);
}

/** A copy button's state: "copied" or "failed" for a moment after each write, then "copy". */
export function useCopy(ms = COPY_LABEL_MS): [CopyState, (text: string) => Promise<void>] {
  const [state, setState] = useState<CopyState>("copy");
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);

  async function copy(text: string) {
    let next: CopyState = "copied";
    try {
      await writeClipboard(text);
    } catch {
      next = "failed";
    }
    clearTimeout(timer.current);
    setState(next);
    timer.current = setTimeout(() => setState("copy"), ms);
  }
  return [state, copy];
}
