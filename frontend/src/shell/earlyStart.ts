// Start-up's first answers, asked for by index.html's inline script while the page's script was
// still loading.
import type { AppConfig, HealthReport, ProvisionStatusResult } from "../bridge";

export interface EarlyStart {
  provision: Promise<ProvisionStatusResult>;
  /** The health check, asked once the environment was found ready; null when it was not. */
  health: Promise<HealthReport | null>;
  config: Promise<AppConfig>;
}

declare global {
  interface Window {
    __QUIBEX_EARLY_START__?: EarlyStart;
  }
}

/** The early answers, once: a later check (a retry, a repair) asks again. */
export function takeEarlyStart(): EarlyStart | undefined {
  const early = window.__QUIBEX_EARLY_START__;
  delete window.__QUIBEX_EARLY_START__;
  return early;
}
