// The page's side of the native bridge: commands (request and reply) and events.

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

interface Internals {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (value: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __QUIBEX_INTERNALS__?: Internals;
  }
}

function internals(): Internals {
  const value = window.__QUIBEX_INTERNALS__;
  if (!value) throw new Error("The native bridge is not available.");
  return value;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return internals().invoke(cmd, args) as Promise<T>;
}

export type UnlistenFn = () => void;

// Subscribes to a native event; the returned function releases the subscription.
export async function listen<T>(
  event: string,
  handler: (event: NativeEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = internals();
  const callback = bridge.transformCallback((value) => handler(value as NativeEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", { event, handler: callback });
  } catch (error) {
    bridge.unregisterCallback(callback);
    throw error;
  }
  return () => {
    bridge.unregisterCallback(callback);
    void invoke("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

// The window's file drag-and-drop events.
export const DRAG_ENTER = "quibex://drag-enter";
export const DRAG_LEAVE = "quibex://drag-leave";
export const DRAG_DROP = "quibex://drag-drop";

export interface DragDropPayload {
  paths: string[];
  position: { x: number; y: number };
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
}

// The native open dialog: null when cancelled, one path, or several when `multiple` is set.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invoke("plugin:dialog|open", { options: { ...options } });
}

// Opens an http, https, mailto or tel address with the system's handler.
export function openUrl(url: string): Promise<void> {
  return invoke("plugin:opener|open_url", { url });
}
