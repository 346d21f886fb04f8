// Size and traffic texts of the storage, networking and images pages.

const GIB = 1024 ** 3;

// Pool and volume sizes: GB with one decimal, TB with one decimal from 1024 GB on.
export function storageSize(bytes: number): string {
  const gb = bytes / GIB;
  if (gb >= 1024) return `${(gb / 1024).toFixed(1)} TB`;
  return `${gb.toFixed(1)} GB`;
}

// Whole GB of a size in bytes, rounded as the edit dialog shows it.
export function roundedGB(bytes: number): number {
  return Math.round(bytes / GIB);
}

// The smallest size in whole GB a volume can be grown to: its size rounded up.
export function minimumGrowGB(bytes: number): number {
  return Math.ceil(bytes / GIB);
}

// Allocation over capacity in percent with one decimal ("25.0"); "0.0" without capacity.
export function usedPercent(allocation: number, capacity: number): string {
  if (!capacity) return "0.0";
  return ((allocation / capacity) * 100).toFixed(1);
}

// The largest unit that keeps the number at or above 1, one decimal, ".0" dropped.
function scaled(value: number, base: number, units: readonly string[]): string {
  if (!value) return `0 ${units[0]}`;
  let index = 0;
  let number = value;
  while (index < units.length - 1 && number >= base) {
    number /= base;
    index += 1;
  }
  const text = number.toFixed(1).replace(/\.0$/, "");
  return `${text} ${units[index]}`;
}

// Interface byte counters: B, KB, MB, GB in steps of 1024 ("1.5 KB", "0 B").
export function trafficBytes(bytes: number): string {
  return scaled(bytes, 1024, ["B", "KB", "MB", "GB"]);
}

// The same counters as bit amounts: × 8 in bps, Kbps, Mbps, Gbps in steps of 1000.
export function trafficBits(bytes: number): string {
  return scaled(bytes * 8, 1000, ["bps", "Kbps", "Mbps", "Gbps"]);
}

// Image sizes: B, KB, MB, GB or TB (steps of 1024) with one decimal.
export function imageSize(bytes: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let index = 0;
  let number = bytes;
  while (index < units.length - 1 && number >= 1024) {
    number /= 1024;
    index += 1;
  }
  return `${number.toFixed(1)} ${units[index]}`;
}
