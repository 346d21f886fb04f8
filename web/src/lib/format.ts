// Figures as the pages write them.

const KIB_PER_GIB = 1024 * 1024;
const BYTES_PER_GIB = 1024 * 1024 * 1024;

// KiB as GB with one decimal: 8388608 → "8.0".
export function kibToGB(kib: number): string {
  return (kib / KIB_PER_GIB).toFixed(1);
}

// Bytes as whole GB: 107374182400 → "100".
export function bytesToGB(bytes: number): string {
  return (bytes / BYTES_PER_GIB).toFixed(0);
}

// part/total in whole percent, 0 when there is no total.
export function percent(part: number, total: number): number {
  if (!total) return 0;
  return Math.round((part / total) * 100);
}

export function memoryUsedKB(total: number, free: number): number {
  return Math.max(0, total - free);
}

// "2d 3h" from a day on, "1h 5m" from an hour on, else "12m".
export function formatUptime(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days >= 1) return `${days}d ${hours % 24}h`;
  if (hours >= 1) return `${hours}h ${minutes % 60}m`;
  return `${minutes}m`;
}

// The age of a timestamp (seconds since the epoch) at `now` (milliseconds).
export function formatAge(timestamp: number, now: number = Date.now()): string {
  const seconds = Math.max(0, Math.floor(now / 1000) - timestamp);
  const minutes = Math.floor(seconds / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days >= 1) return `${days}d ago`;
  if (hours >= 1) return `${hours}h ago`;
  if (minutes >= 1) return `${minutes}m ago`;
  return "Just now";
}

// The first guest address, else the UUID's first eight characters and "...".
export function vmAddressText(addresses: string[] | null, uuid: string): string {
  if (addresses && addresses.length > 0) return addresses[0];
  return `${uuid.slice(0, 8)}...`;
}

// A libvirt version number as text: "9000000" → "9.0.0"; other texts unchanged.
export function formatVersion(version: string): string {
  if (!/^\d{7,}$/.test(version)) return version;
  const number = Number(version);
  return `${Math.floor(number / 1_000_000)}.${Math.floor(number / 1000) % 1000}.${number % 1000}`;
}
