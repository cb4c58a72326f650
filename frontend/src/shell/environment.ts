// What the shell needs from the browser (storage, clock, timers, language) and the usage
// metrics, handed in so tests can replace each piece.
import type { UsageMetrics } from "../metrics/usage";
import { takeEarlyStart, type EarlyStart } from "./earlyStart";

export interface ShellEnvironment {
  metrics: UsageMetrics;
  /** The page's local storage, or null when it cannot be used. */
  storage(): Storage | null;
  now(): number;
  browserLanguage(): string;
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  /** Start-up's answers asked for before the page's script ran, handed out once. */
  earlyStart(): EarlyStart | undefined;
}

export function browserShellEnvironment(metrics: UsageMetrics): ShellEnvironment {
  return {
    metrics,
    storage: () => {
      try {
        return window.localStorage ?? null;
      } catch {
        return null;
      }
    },
    now: () => Date.now(),
    browserLanguage: () => navigator.language ?? "",
    setTimeout: (handler, ms) => window.setTimeout(handler, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
    earlyStart: takeEarlyStart,
  };
}
