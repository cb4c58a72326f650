// The page's side of the native bridge: commands (request and reply), events, the open dialog and
// the opener. Everything the page asks of the native side goes through this module.
import type { CommandName, CommandReply, EventName, Events, InvokeArgs } from "./commands";

export * from "./commands";
export type * from "./records";

export interface NativeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

/** What the native side injects into the page before its scripts run. */
export interface Internals {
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

/** Runs a framework or plug-in command ("plugin:…"), which the typed command map leaves out. */
function invokePlugin<T>(cmd: `plugin:${string}`, args: Record<string, unknown>): Promise<T> {
  return internals().invoke(cmd, args) as Promise<T>;
}

/**
 * Invokes one of the program's commands. The promise rejects with the command's error text; use
 * `errorText` to show it.
 */
export function invoke<C extends CommandName>(
  cmd: C,
  ...args: InvokeArgs<C>
): Promise<CommandReply<C>> {
  const [value] = args as [Record<string, unknown>?];
  try {
    return internals().invoke(cmd, value ?? {}) as Promise<CommandReply<C>>;
  } catch (error) {
    return Promise.reject(error);
  }
}

/** A command's failure as the text to show: rejections carry the native side's text unchanged. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export type UnlistenFn = () => void;

/** Subscribes to a native event; the returned function releases the subscription. */
export async function listen<E extends EventName>(
  event: E,
  handler: (event: NativeEvent<Events[E]>) => void,
): Promise<UnlistenFn> {
  const bridge = internals();
  const callback = bridge.transformCallback((value) => handler(value as NativeEvent<Events[E]>));
  let eventId: number;
  try {
    eventId = await invokePlugin<number>("plugin:event|listen", { event, handler: callback });
  } catch (error) {
    bridge.unregisterCallback(callback);
    throw error;
  }
  return () => {
    bridge.unregisterCallback(callback);
    void invokePlugin("plugin:event|unlisten", { event, eventId }).catch(() => {});
  };
}

/**
 * Subscribes to several events for as long as the caller lives: the returned function releases
 * them all, and a subscription that completes after that is released at once.
 */
export function listenWhileAlive(
  subscriptions: ReadonlyArray<() => Promise<UnlistenFn>>,
): UnlistenFn {
  let alive = true;
  const releases: UnlistenFn[] = [];
  for (const subscribe of subscriptions) {
    subscribe().then(
      (release) => {
        if (alive) releases.push(release);
        else release();
      },
      () => {},
    );
  }
  return () => {
    alive = false;
    releases.splice(0).forEach((release) => release());
  };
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

/** The native open dialog: null when cancelled, one path, or several when `multiple` is set. */
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return invokePlugin("plugin:dialog|open", { options: { ...options } });
}

/** Opens an http, https, mailto or tel address with the system's handler. */
export function openUrl(url: string): Promise<void> {
  return invokePlugin("plugin:opener|open_url", { url });
}
