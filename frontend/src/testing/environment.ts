// Test environments for the usage metrics and the shell: browser pieces replaced by fakes.
import { vi } from "vitest";
import type { MetricsEnvironment, UsageEvent } from "../metrics/usage";
import { CONSENT_KEY, QUEUE_KEY, UsageMetrics } from "../metrics/usage";
import { takeEarlyStart } from "../shell/earlyStart";
import type { ShellEnvironment } from "../shell/environment";
import type { PageStore } from "../shell/pageState";
import { createShell } from "../shell/shell";

export interface FakeResponse {
  status: number;
}

/** A metrics environment over the page's local storage with a recording, scriptable fetch. */
export function testMetricsEnvironment(overrides: Partial<MetricsEnvironment> = {}) {
  let n = 0;
  const requests: { url: string; init: RequestInit; events: UsageEvent[] }[] = [];
  let respond: () => Promise<FakeResponse> = async () => ({ status: 200 });
  const fetch = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
    const body = JSON.parse(String(init?.body)) as { events: UsageEvent[] };
    requests.push({ url: String(url), init: init ?? {}, events: body.events });
    const r = await respond();
    return { ok: r.status >= 200 && r.status < 300, status: r.status } as Response;
  });
  const env: MetricsEnvironment = {
    storage: () => window.localStorage,
    fetch: fetch as unknown as typeof globalThis.fetch,
    online: () => true,
    userAgent: () => "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15",
    language: () => "en-GB",
    now: () => new Date(Date.UTC(2025, 0, 2, 3, 4, 5, 6)),
    randomId: () => `id-${++n}`,
    endpoint: "https://metrics.test/api/telemetry",
    setTimeout: (handler, ms) => setTimeout(handler, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    ...overrides,
  };
  return {
    env,
    fetch,
    requests,
    /** Sets how the next requests are answered. */
    respondWith(next: () => Promise<FakeResponse>) {
      respond = next;
    },
  };
}

export function testShellEnvironment(
  metrics: UsageMetrics = new UsageMetrics(testMetricsEnvironment().env),
  overrides: Partial<ShellEnvironment> = {},
): ShellEnvironment {
  return {
    metrics,
    storage: () => window.localStorage,
    now: () => Date.now(),
    browserLanguage: () => "en-US",
    setTimeout: (handler, ms) => setTimeout(handler, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    earlyStart: takeEarlyStart,
    ...overrides,
  };
}

/**
 * A shell over `store` whose usage metrics are consented to and never online, so every event it
 * records stays in the stored queue; `recorded` reads the queue as [name, properties] pairs.
 */
export function shellRecordingUsage(store: PageStore, now: () => number) {
  window.localStorage.setItem(CONSENT_KEY, "granted");
  const metrics = new UsageMetrics(testMetricsEnvironment({ online: () => false }).env);
  const shell = createShell(store, testShellEnvironment(metrics, { now }));
  const recorded = () =>
    (JSON.parse(window.localStorage.getItem(QUEUE_KEY) ?? "[]") as UsageEvent[]).map(
      (e): [string, UsageEvent["properties"]] => [e.name, e.properties],
    );
  return { shell, recorded };
}
