import { beforeEach, describe, expect, it } from "vitest";
import { deferred } from "../testing/fakeBridge";
import { testMetricsEnvironment } from "../testing/environment";
import { countBucket, durationBucket, formatOfPath } from "./buckets";
import {
  CONSENT_KEY,
  FIRST_OPEN_KEY,
  INSTALL_KEY,
  QUEUE_KEY,
  UsageMetrics,
  cleanProperties,
  platformOf,
  randomId,
  type UsageEvent,
} from "./usage";

const storage = () => window.localStorage;
const queue = (): UsageEvent[] => JSON.parse(storage().getItem(QUEUE_KEY) ?? "[]");
const names = () => queue().map((e) => e.name);

function storedEvents(count: number, from = 0): UsageEvent[] {
  return Array.from({ length: count }, (_, i) => ({
    eventId: `old-${from + i}`,
    installId: "install",
    sessionId: "s",
    name: `old_${from + i}`,
    occurredAt: "2025-01-01T00:00:00.000Z",
    appVersion: "0.2.1",
    platform: "linux",
    locale: "en",
    properties: {},
  }));
}

beforeEach(() => window.localStorage.clear());

describe("consent", () => {
  it.each([null, "denied", "maybe"])(
    "with consent %j records, stores and sends nothing",
    (value) => {
      if (value) storage().setItem(CONSENT_KEY, value);
      const t = testMetricsEnvironment();
      const metrics = new UsageMetrics(t.env);
      metrics.recordAppOpen();
      metrics.record("provision_started", { forced: false });
      expect(Object.keys(storage()).filter((k) => k !== CONSENT_KEY)).toEqual([]);
      expect(t.fetch).not.toHaveBeenCalled();
      expect(metrics.consent()).toBe(value === "denied" ? "denied" : "unset");
    },
  );

  it("does nothing at all without local storage", async () => {
    const t = testMetricsEnvironment({
      storage: () => {
        throw new Error("SecurityError");
      },
    });
    const metrics = new UsageMetrics(t.env);
    await metrics.setConsent(true);
    metrics.recordAppOpen();
    expect(metrics.consent()).toBe("unset");
    expect(storage().length).toBe(0);
    expect(t.fetch).not.toHaveBeenCalled();
  });

  it("granting records consent, first open and open; the first send carries only the consent", async () => {
    const t = testMetricsEnvironment();
    const answer = deferred<{ status: number }>();
    t.respondWith(() => answer.promise);
    const metrics = new UsageMetrics(t.env);
    await metrics.setConsent(true);
    metrics.recordAppOpen();
    expect(names()).toEqual(["consent_granted", "app_first_open", "app_open"]);
    expect(t.requests.map((r) => r.events.map((e) => e.name))).toEqual([["consent_granted"]]);

    answer.resolve({ status: 204 });
    await metrics.inFlight;
    expect(names()).toEqual(["app_first_open", "app_open"]);
    // The next open does not count as a first open.
    metrics.recordAppOpen();
    expect(queue().filter((e) => e.name === "app_first_open")).toHaveLength(1);
  });

  it("revoking sends the revocation, drops the install's keys, and granting again starts anew", async () => {
    const t = testMetricsEnvironment();
    const metrics = new UsageMetrics(t.env);
    await metrics.setConsent(true);
    metrics.recordAppOpen();
    await metrics.inFlight;
    const firstInstall = storage().getItem(INSTALL_KEY);
    const firstSession = queue()[0].sessionId;

    t.respondWith(() => new Promise(() => {})); // the revocation's send never completes
    await metrics.setConsent(false);
    expect(t.requests.at(-1)!.events.map((e) => e.name)).toContain("consent_revoked");
    expect(storage().getItem(CONSENT_KEY)).toBe("denied");
    expect([INSTALL_KEY, FIRST_OPEN_KEY, QUEUE_KEY].map((k) => storage().getItem(k))).toEqual([
      null,
      null,
      null,
    ]);

    const t2 = testMetricsEnvironment({ randomId: () => "fresh" });
    const again = new UsageMetrics(t2.env);
    await again.setConsent(true);
    again.recordAppOpen();
    expect(storage().getItem(INSTALL_KEY)).toBe("fresh");
    expect(storage().getItem(INSTALL_KEY)).not.toBe(firstInstall);
    expect(names()).toEqual(["consent_granted", "app_first_open", "app_open"]);
    expect(queue()[0].sessionId).not.toBe(firstSession);
  });

  it("a send that succeeds after a revocation leaves an empty queue", async () => {
    const t = testMetricsEnvironment();
    const answer = deferred<{ status: number }>();
    const metrics = new UsageMetrics(t.env);
    await metrics.setConsent(true);
    await metrics.inFlight;
    t.respondWith(() => answer.promise);
    metrics.record("app_open");
    await metrics.setConsent(false);
    answer.resolve({ status: 200 });
    await metrics.inFlight;
    expect(storage().getItem(QUEUE_KEY)).toBe("[]");
    expect(storage().getItem(INSTALL_KEY)).toBeNull();
  });
});

describe("events", () => {
  it("carry the install, session, time, version, platform and locale", async () => {
    const t = testMetricsEnvironment({ language: () => "zh-Hans-CN-x-private-tag" });
    t.respondWith(() => new Promise(() => {}));
    const metrics = new UsageMetrics(t.env);
    await metrics.setConsent(true);
    metrics.record("view_opened", { view: "settings" });
    const [, event] = queue();
    expect(Object.keys(event)).toEqual([
      "eventId",
      "installId",
      "sessionId",
      "name",
      "occurredAt",
      "appVersion",
      "platform",
      "locale",
      "properties",
    ]);
    expect(event).toMatchObject({
      installId: storage().getItem(INSTALL_KEY),
      name: "view_opened",
      occurredAt: "2025-01-02T03:04:05.006Z",
      appVersion: "0.2.1",
      platform: "linux",
      locale: "zh-Hans-CN-x-pri",
      properties: { view: "settings" },
    });
    expect(event.sessionId).toBe(queue()[0].sessionId);
    expect(event.eventId).not.toBe(queue()[0].eventId);
  });

  it("use 'unknown' for a browser without a language", async () => {
    const t = testMetricsEnvironment({ language: () => undefined });
    const metrics = new UsageMetrics(t.env);
    await metrics.setConsent(true);
    expect(t.requests[0].events[0].locale).toBe("unknown");
  });

  it.each([
    ["Mozilla/5.0 (Linux; Android 14; Pixel 8)", "android"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) Edg/120", "windows"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_1)", "macos"],
    ["Mozilla/5.0 (iPhone; CPU iPhone OS 17 like MAC OS X)", "macos"],
    ["Mozilla/5.0 (X11; LINUX x86_64)", "linux"],
    ["Mozilla/5.0 (X11; FreeBSD amd64)", "other"],
    ["", "other"],
  ])("platform of %j is %s", (ua, expected) => {
    expect(platformOf(ua)).toBe(expected);
  });

  it("keep of the first twelve properties those with a good key and a plain value", () => {
    const long = "x".repeat(100);
    expect(
      cleanProperties({
        flow: "single",
        Capital: "dropped",
        "9lives": "dropped",
        "has-hyphen": "dropped",
        a23456789012345678901234567890123: "33 characters, dropped",
        a2345678901234567890123456789012: "32 characters, kept",
        text: long,
        nested: { a: 1 },
        list: [1],
        nan: Number.NaN,
        inf: Infinity,
        ok: null,
        thirteenth: true,
      }),
    ).toEqual({
      flow: "single",
      a2345678901234567890123456789012: "32 characters, kept",
      text: "x".repeat(80),
      ok: null,
    });
    const thirteen = Object.fromEntries(Array.from({ length: 13 }, (_, i) => [`k${i}`, i]));
    expect(Object.keys(cleanProperties(thirteen))).toHaveLength(12);
    expect(cleanProperties(thirteen)).not.toHaveProperty("k12");
    expect(cleanProperties({ forced: false, n: 2.5 })).toEqual({ forced: false, n: 2.5 });
  });

  it("random ids are UUIDs, or 32 hex digits without the browser's UUIDs", () => {
    expect(randomId()).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    const original = crypto.randomUUID;
    try {
      Object.defineProperty(crypto, "randomUUID", { value: undefined, configurable: true });
      const id = randomId();
      expect(id).toMatch(/^[0-9a-f]{32}$/);
      expect(randomId()).not.toBe(id);
    } finally {
      Object.defineProperty(crypto, "randomUUID", { value: original, configurable: true });
    }
  });
});

describe("queue", () => {
  async function granted(overrides = {}) {
    const t = testMetricsEnvironment(overrides);
    storage().setItem(CONSENT_KEY, "granted");
    return { t, metrics: new UsageMetrics(t.env) };
  }

  it("reads a stored queue of 60 as its newest 50 and sends the oldest 20 of those", async () => {
    const { t, metrics } = await granted();
    storage().setItem(QUEUE_KEY, JSON.stringify(storedEvents(60)));
    t.respondWith(() => new Promise(() => {}));
    metrics.record("app_open");
    expect(queue()).toHaveLength(50);
    expect(queue()[0].eventId).toBe("old-11");
    expect(queue().at(-1)!.name).toBe("app_open");
    expect(t.requests[0].events.map((e) => e.name)).toEqual(
      storedEvents(20, 11).map((e) => e.name),
    );
  });

  it.each(["not json", '{"events":[]}', "42"])("counts a stored %j as empty", async (text) => {
    const { metrics } = await granted({ online: () => false });
    storage().setItem(QUEUE_KEY, text);
    metrics.record("app_open");
    expect(names()).toEqual(["app_open"]);
  });

  it("posts JSON with the version header, no credentials and no cache", async () => {
    const { t, metrics } = await granted();
    metrics.record("app_open");
    await metrics.inFlight;
    const { url, init } = t.requests[0];
    expect(url).toBe("https://metrics.test/api/telemetry");
    expect(init).toMatchObject({
      method: "POST",
      headers: { "Content-Type": "application/json", "X-Quibex-Telemetry-Version": "1" },
      credentials: "omit",
      cache: "no-store",
    });
    expect(Object.keys(JSON.parse(String(init.body)))).toEqual(["events"]);
    expect(init.signal).toBeInstanceOf(AbortSignal);
  });

  it("keeps the events of a failed send; the next send carries the same oldest 20", async () => {
    const { t, metrics } = await granted();
    storage().setItem(QUEUE_KEY, JSON.stringify(storedEvents(30)));
    t.respondWith(async () => ({ status: 500 }));
    metrics.record("app_open");
    await metrics.inFlight;
    expect(queue()).toHaveLength(31);
    metrics.record("app_open");
    await metrics.inFlight;
    expect(t.requests).toHaveLength(2);
    expect(t.requests[1].events).toEqual(t.requests[0].events);

    t.respondWith(async () => ({ status: 200 }));
    metrics.record("health_check_completed");
    await metrics.inFlight;
    expect(queue().map((e) => e.eventId)).toEqual([
      ...storedEvents(10, 20).map((e) => e.eventId),
      ...queue()
        .slice(10)
        .map((e) => e.eventId),
    ]);
    expect(queue()).toHaveLength(13);
  });

  it("keeps events recorded while a send is under way", async () => {
    const { t, metrics } = await granted();
    const answer = deferred<{ status: number }>();
    t.respondWith(() => answer.promise);
    metrics.record("first");
    metrics.record("second");
    metrics.record("third");
    expect(t.requests).toHaveLength(1);
    answer.resolve({ status: 200 });
    await metrics.inFlight;
    expect(names()).toEqual(["second", "third"]);
  });

  it("ignores a network error or a time-out, keeping the events", async () => {
    const { t, metrics } = await granted();
    t.respondWith(async () => {
      throw new TypeError("Failed to fetch");
    });
    metrics.record("app_open");
    await metrics.inFlight;
    expect(names()).toEqual(["app_open"]);

    let abort: (() => void) | undefined;
    const timed = await granted({
      setTimeout: (handler: () => void, ms: number) => {
        expect(ms).toBe(5000);
        abort = handler;
        return 1;
      },
    });
    timed.t.fetch.mockImplementationOnce(
      (_url, init) =>
        new Promise((_, reject) =>
          init!.signal!.addEventListener("abort", () => reject(new DOMException("", "AbortError"))),
        ),
    );
    timed.metrics.record("timed_out");
    abort!();
    await timed.metrics.inFlight;
    expect(names()).toEqual(["app_open", "timed_out"]);
  });

  it("sends nothing while offline and keeps the newest 50", async () => {
    const { t, metrics } = await granted({ online: () => false });
    for (let i = 0; i < 55; i++) metrics.record(`event_${i}`);
    expect(t.fetch).not.toHaveBeenCalled();
    expect(names()).toHaveLength(50);
    expect(names()[0]).toBe("event_5");
    expect(names()[49]).toBe("event_54");
  });
});

describe("buckets", () => {
  it.each([
    [-3, "0"],
    [0, "0"],
    [1, "1"],
    [2, "2-5"],
    [5, "2-5"],
    [6, "6-20"],
    [20, "6-20"],
    [21, "21-100"],
    [100, "21-100"],
    [101, "100+"],
  ])("count %d is %s", (n, expected) => {
    expect(countBucket(n)).toBe(expected);
  });

  it.each([
    [-2000, "<5s"],
    [4400, "<5s"],
    [4600, "5-29s"],
    [29_400, "5-29s"],
    [29_500, "30-119s"],
    [119_400, "30-119s"],
    [119_600, "2-9m"],
    [599_400, "2-9m"],
    [599_500, "10m+"],
  ])("%d ms is %s", (elapsed, expected) => {
    expect(durationBucket(1_000_000, 1_000_000 + elapsed)).toBe(expected);
  });

  it.each([
    ["C:\\Docs\\Report.PDF", "pdf"],
    ["/home/me/notes", "unknown"],
    ["/home/me/notes.", "unknown"],
    ["/home/me/archive.tar.gz", "gz"],
    ["/home/my.folder/readme", "unknown"],
    ["C:\\my.folder\\readme", "unknown"],
    ["/x/.gitignore", "gitignore"],
    ["/x/file.abcdefghijklmnop", "abcdefghijkl"],
    ["", "unknown"],
  ])("format of %j is %s", (path, expected) => {
    expect(formatOfPath(path)).toBe(expected);
  });
});
