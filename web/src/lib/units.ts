// The one way sizes are written: powers of 1024 named B, KB, MB, GB, TB
// (GB = 1024³ bytes), one space before the unit.

export const SIZE_UNITS = ["B", "KB", "MB", "GB", "TB"] as const;
export type SizeUnit = (typeof SIZE_UNITS)[number];

// `value` bytes in `unit` with `decimals` decimals: (3221225472, "GB", 1) → "3.0 GB".
export function sizeIn(bytes: number, unit: SizeUnit, decimals: number): string {
  const value = (bytes || 0) / 1024 ** SIZE_UNITS.indexOf(unit);
  return `${value.toFixed(decimals)} ${unit}`;
}

// The largest unit that keeps the number at or above 1.
export function largestUnit(bytes: number): SizeUnit {
  let index = 0;
  let value = Math.abs(bytes);
  while (value >= 1024 && index < SIZE_UNITS.length - 1) {
    value /= 1024;
    index += 1;
  }
  return SIZE_UNITS[index];
}
