// Opt-in, anonymous usage metrics: while consent is "granted", named events with a few
// categorical properties are queued in local storage and sent in small batches to the product's
// own endpoint. Without consent nothing is recorded, stored or sent, and every failure is silent.
import { TELEMETRY_ENDPOINT } from "../config";

export const APP_VERSION = "0.2.1";

export const CONSENT_KEY = "quibex-telemetry-consent-v1";
export const INSTALL_KEY = "quibex-telemetry-install-v1";
export const FIRST_OPEN_KEY = "quibex-telemetry-first-open-v1";
export const QUEUE_KEY = "quibex-telemetry-queue-v1";

export const QUEUE_LIMIT = 50;
export const BATCH_SIZE = 20;
export const REQUEST_TIMEOUT_MS = 5000;
const MAX_PROPERTIES = 12;
const MAX_TEXT = 80;

export type Consent = "granted" | "denied" | "unset";
export type PropertyValue = string | number | boolean | null;
export type Properties = Readonly<Record<string, unknown>>;

export interface UsageEvent {
  eventId: string;
  installId: string;
  sessionId: string;
  name: string;
  occurredAt: string;
  appVersion: string;
  platform: string;
  locale: string;
  properties: Record<string, PropertyValue>;
}

/** What the metrics take from the browser; tests pass their own. */
export interface MetricsEnvironment {
  /** The page's local storage, or null when it cannot be used. */
  storage(): Storage | null;
  fetch: typeof fetch;
  online(): boolean;
  userAgent(): string;
  language(): string | undefined;
  now(): Date;
  randomId(): string;
  endpoint: string;
  setTimeout(handler: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

function browserStorage(): Storage | null {
  try {
    return window.localStorage ?? null;
  } catch {
    return null;
  }
}

const hex = (bytes: Uint8Array) =>
  Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");

/** A random UUID when the browser has one, else 16 random bytes as 32 hexadecimal digits. */
export function randomId(): string {
  const c = globalThis.crypto;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  const bytes = new Uint8Array(16);
  if (c && typeof c.getRandomValues === "function") c.getRandomValues(bytes);
  else for (let i = 0; i < bytes.length; i++) bytes[i] = Math.floor(Math.random() * 256);
  return hex(bytes);
}

export function browserEnvironment(): MetricsEnvironment {
  return {
    storage: browserStorage,
    fetch: (...args) => globalThis.fetch(...args),
    online: () => navigator.onLine !== false,
    userAgent: () => navigator.userAgent ?? "",
    language: () => navigator.language || undefined,
    now: () => new Date(),
    randomId,
    endpoint: TELEMETRY_ENDPOINT,
    setTimeout: (handler, ms) => window.setTimeout(handler, ms),
    clearTimeout: (handle) => window.clearTimeout(handle as number),
  };
}

/** The operating-system family from a user-agent text. */
export function platformOf(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  if (ua.includes("android")) return "android";
  if (ua.includes("windows")) return "windows";
  if (ua.includes("macintosh") || ua.includes("mac os x")) return "macos";
  if (ua.includes("linux")) return "linux";
  return "other";
}

const PROPERTY_KEY = /^[a-z][A-Za-z0-9_]{0,31}$/;

/** Keeps, of the first 12 entries, those with a well-formed key and a plain value. */
export function cleanProperties(properties: Properties = {}): Record<string, PropertyValue> {
  const kept: Record<string, PropertyValue> = {};
  for (const [key, value] of Object.entries(properties).slice(0, MAX_PROPERTIES)) {
    if (!PROPERTY_KEY.test(key)) continue;
    if (typeof value === "string") kept[key] = value.slice(0, MAX_TEXT);
    else if (typeof value === "number" && Number.isFinite(value)) kept[key] = value;
    else if (typeof value === "boolean" || value === null) kept[key] = value;
  }
  return kept;
}

/** The stored queue: not JSON or not a list counts as empty; only the newest 50 count. */
export function readQueue(storage: Storage): UsageEvent[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(storage.getItem(QUEUE_KEY) ?? "");
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed.slice(-QUEUE_LIMIT) as UsageEvent[];
}

function writeQueue(storage: Storage, queue: UsageEvent[]) {
  storage.setItem(QUEUE_KEY, JSON.stringify(queue));
}

export class UsageMetrics {
  private sessionId: string;
  private sending = false;
  /** The last send started; it settles when that send has finished (it never rejects). */
  inFlight: Promise<void> = Promise.resolve();

  constructor(private readonly env: MetricsEnvironment = browserEnvironment()) {
    this.sessionId = env.randomId();
  }

  private storage(): Storage | null {
    try {
      return this.env.storage();
    } catch {
      return null;
    }
  }

  /** The consent as stored; "unset" for anything else, or when there is no storage. */
  consent(): Consent {
    const storage = this.storage();
    if (!storage) return "unset";
    try {
      const value = storage.getItem(CONSENT_KEY);
      return value === "granted" || value === "denied" ? value : "unset";
    } catch {
      return "unset";
    }
  }

  enabled(): boolean {
    return this.consent() === "granted";
  }

  /** The consent choice of the first-run notice and of the settings view's switch. */
  async setConsent(granted: boolean): Promise<void> {
    const storage = this.storage();
    if (!storage) return;
    const prior = this.consent();
    try {
      if (granted) {
        storage.setItem(CONSENT_KEY, "granted");
        if (prior !== "granted") this.record("consent_granted");
        return;
      }
      // Recorded while consent still holds, so that it can still leave in the send it starts.
      if (prior === "granted") this.record("consent_revoked");
      storage.setItem(CONSENT_KEY, "denied");
      storage.removeItem(INSTALL_KEY);
      storage.removeItem(FIRST_OPEN_KEY);
      storage.removeItem(QUEUE_KEY);
    } catch {
      // Storage refused the change: the metrics stay as they were.
    }
    this.sessionId = this.env.randomId();
  }

  /** Records the app-open events and starts a send. */
  recordAppOpen(): void {
    const storage = this.storage();
    if (!storage || !this.enabled()) return;
    try {
      if (storage.getItem(FIRST_OPEN_KEY) !== "1") {
        storage.setItem(FIRST_OPEN_KEY, "1");
        this.record("app_first_open");
      }
    } catch {
      // Without a working storage the open is simply not recorded.
    }
    this.record("app_open");
    this.startSend();
  }

  /** Queues one event (only while consent is granted) and starts a send. */
  record(name: string, properties?: Properties): void {
    const storage = this.storage();
    if (!storage || !this.enabled()) return;
    try {
      let installId = storage.getItem(INSTALL_KEY);
      if (!installId) {
        installId = this.env.randomId();
        storage.setItem(INSTALL_KEY, installId);
      }
      const event: UsageEvent = {
        eventId: this.env.randomId(),
        installId,
        sessionId: this.sessionId,
        name,
        occurredAt: this.env.now().toISOString(),
        appVersion: APP_VERSION,
        platform: platformOf(this.env.userAgent()),
        locale: (this.env.language() || "unknown").slice(0, 16),
        properties: cleanProperties(properties),
      };
      const queue = readQueue(storage);
      queue.push(event);
      writeQueue(storage, queue.slice(-QUEUE_LIMIT));
    } catch {
      return;
    }
    this.startSend();
  }

  private startSend() {
    void this.send();
  }

  /** Sends the oldest 20 queued events once; what is not confirmed stays queued. */
  send(): Promise<void> {
    const storage = this.storage();
    if (this.sending || !storage || !this.enabled() || !this.env.online()) return this.inFlight;
    let batch: UsageEvent[];
    try {
      batch = readQueue(storage).slice(0, BATCH_SIZE);
    } catch {
      return this.inFlight;
    }
    if (batch.length === 0) return this.inFlight;
    this.sending = true;
    this.inFlight = this.post(storage, batch);
    return this.inFlight;
  }

  private async post(storage: Storage, batch: UsageEvent[]): Promise<void> {
    const abort = new AbortController();
    const timer = this.env.setTimeout(() => abort.abort(), REQUEST_TIMEOUT_MS);
    try {
      const response = await this.env.fetch(this.env.endpoint, {
        method: "POST",
        headers: { "Content-Type": "application/json", "X-Quibex-Telemetry-Version": "1" },
        body: JSON.stringify({ events: batch }),
        credentials: "omit",
        cache: "no-store",
        signal: abort.signal,
      });
      if (response.ok) {
        // Read again: events recorded during the send stay queued.
        const sent = new Set(batch.map((e) => e.eventId));
        writeQueue(
          storage,
          readQueue(storage).filter((e) => !sent.has(e?.eventId)),
        );
      }
    } catch {
      // Offline, refused or timed out: the events wait for the next send.
    } finally {
      this.env.clearTimeout(timer);
      this.sending = false;
    }
  }
}
