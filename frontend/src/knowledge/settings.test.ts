// @vitest-environment node
import { describe, expect, it } from "vitest";
import { normalizeRagSettings, type RagSettingsInput } from "./settings";

describe("recipe normalisation", () => {
  it.each<[RagSettingsInput | null | undefined, number, number]>([
    [undefined, 1200, 120],
    [null, 1200, 120],
    [{}, 1200, 120],
    [{ chunkSize: null, chunkOverlap: null }, 1200, 120],
    [{ chunkSize: 0 }, 400, 120],
    [{ chunkSize: 400 }, 400, 120],
    [{ chunkSize: 401 }, 401, 120],
    [{ chunkSize: 10000 }, 4000, 120],
    [{ chunkSize: 1000, chunkOverlap: 900 }, 1000, 500],
    [{ chunkSize: 2000, chunkOverlap: 900 }, 2000, 600],
    [{ chunkSize: 401, chunkOverlap: 300 }, 401, 200],
    [{ chunkSize: 799.4, chunkOverlap: 20.5 }, 799, 21],
    [{ chunkSize: 400.5, chunkOverlap: 200.5 }, 401, 200],
    [{ chunkSize: Number.NaN, chunkOverlap: Number.NaN }, 400, 0],
    [{ chunkSize: Number.POSITIVE_INFINITY, chunkOverlap: Number.NEGATIVE_INFINITY }, 400, 0],
    [{ chunkSize: "800", chunkOverlap: "80" }, 400, 0],
    [{ chunkSize: -5, chunkOverlap: -5 }, 400, 0],
  ])("%j gives size %i and overlap %i", (input, chunkSize, chunkOverlap) => {
    expect(normalizeRagSettings(input)).toMatchObject({ chunkSize, chunkOverlap });
  });

  it.each<[unknown, string]>([
    ["headings", "headings"],
    ["balanced", "balanced"],
    ["Headings", "balanced"],
    [undefined, "balanced"],
    [3, "balanced"],
  ])("strategy %j becomes %j", (chunkStrategy, expected) => {
    expect(normalizeRagSettings({ chunkStrategy }).chunkStrategy).toBe(expected);
  });

  it("keeps the manifest flag, true when absent", () => {
    expect(normalizeRagSettings({}).includeManifest).toBe(true);
    expect(normalizeRagSettings({ includeManifest: false }).includeManifest).toBe(false);
  });

  it("is idempotent", () => {
    const once = normalizeRagSettings({
      chunkSize: 4321.7,
      chunkOverlap: 999,
      chunkStrategy: "headings",
    });
    expect(normalizeRagSettings(once)).toEqual(once);
    expect(once).toEqual({
      chunkSize: 4000,
      chunkOverlap: 600,
      chunkStrategy: "headings",
      includeManifest: true,
    });
  });
});
