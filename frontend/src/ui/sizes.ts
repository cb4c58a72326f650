// Byte counts as the page writes them: a number, a blank and a unit (1 KB = 1,024 bytes).

const KB = 1024;
const UNITS = ["KB", "MB", "GB"] as const;

/** `value` with `decimals` decimals, halves rounded up. */
export function fixed(value: number, decimals: number): string {
  const scale = 10 ** decimals;
  return (Math.floor(value * scale + 0.5) / scale).toFixed(decimals);
}

/**
 * `bytes` below 1 KB as the byte count and B, else in the largest of KB, MB and GB it reaches,
 * with that unit's decimals: `decimals` lists them for KB, MB and (when sizes go that far) GB.
 */
export function byteSize(bytes: number, decimals: readonly number[]): string {
  if (bytes < KB) return `${bytes} B`;
  let unit = 0;
  let value = bytes / KB;
  while (unit + 1 < decimals.length && value >= KB) {
    value /= KB;
    unit += 1;
  }
  return `${fixed(value, decimals[unit])} ${UNITS[unit]}`;
}
