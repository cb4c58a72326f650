// The figures of the provisioning view: download sizes, speed and progress.
import type { ProvisionProgress } from "../bridge";
import { byteSize, fixed } from "../ui/sizes";

const KB = 1024;
const MB = 1024 * KB;

/** A byte count as "512 B", "2 KB", "1.5 MB" or "3.00 GB". */
export function formatSize(bytes: number): string {
  return byteSize(bytes, [0, 1, 2]);
}

/** A speed in bytes per second as "640 KB/s" or "2.0 MB/s"; empty when there is none. */
export function formatSpeed(bytesPerSecond: number | null | undefined): string {
  const speed = bytesPerSecond ?? 0;
  if (!(speed > 0)) return "";
  if (speed < MB) return `${fixed(speed / KB, 0)} KB/s`;
  return `${fixed(speed / MB, 1)} MB/s`;
}

/** The stepper's position: the three set-up steps, then done; anything else is the first step. */
export function stepIndex(step: string): number {
  switch (step) {
    case "creating_env":
      return 1;
    case "installing_packages":
      return 2;
    case "done":
      return 3;
    default:
      return 0;
  }
}

export interface SetupFigures {
  done: boolean;
  /** The download fraction (0 to 1), or null when the download's size is not known. */
  fraction: number | null;
  sizeText: string;
  speedText: string;
}

export function setupFigures(progress: ProvisionProgress): SetupFigures {
  const done = progress.step === "done" || (progress.pct ?? 0) >= 1;
  const detail = progress.detail;
  const total = detail?.total;
  const known = !!detail && typeof total === "number" && total > 0;
  const received = detail?.received ?? 0;
  const fraction = known ? Math.min(1, received / total) : null;
  const sizeText = known
    ? `${formatSize(received)} / ${formatSize(total)}`
    : received > 0
      ? formatSize(received)
      : "";
  return { done, fraction, sizeText, speedText: formatSpeed(detail?.speed) };
}
