// The coarse forms in which usage events carry counts, durations and file types.
import { lastSegment } from "../knowledge/text";

/** "0", "1", "2-5", "6-20", "21-100" or "100+". */
export function countBucket(n: number): string {
  if (!(n > 0)) return "0";
  if (n <= 1) return "1";
  if (n <= 5) return "2-5";
  if (n <= 20) return "6-20";
  if (n <= 100) return "21-100";
  return "100+";
}

/** The time since `startMs`, in whole seconds (never negative), as a range. */
export function durationBucket(startMs: number, nowMs: number = Date.now()): string {
  const seconds = Math.max(0, Math.round((nowMs - startMs) / 1000));
  if (seconds < 5) return "<5s";
  if (seconds < 30) return "5-29s";
  if (seconds < 120) return "30-119s";
  if (seconds < 600) return "2-9m";
  return "10m+";
}

/** The lower-case extension of a path's file name, at most 12 characters; "unknown" without one. */
export function formatOfPath(path: string): string {
  const name = lastSegment(path);
  const dot = name.lastIndexOf(".");
  if (dot < 0 || dot === name.length - 1) return "unknown";
  return name
    .slice(dot + 1)
    .toLowerCase()
    .slice(0, 12);
}
