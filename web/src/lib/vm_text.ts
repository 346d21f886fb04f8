// The texts the VM pages derive from VM records.

import { sizeIn } from "./units";

// KiB as MB, from 1024 MB on as GB with one decimal: 2097152 → "2.0 GB", 524288 → "512 MB".
export function memoryText(kib: number): string {
  const bytes = (kib || 0) * 1024;
  if (bytes >= 1024 ** 3) return sizeIn(bytes, "GB", 1);
  return `${Math.floor(bytes / 1024 ** 2)} MB`;
}

// "1d 2h 3m" from a day on, "2h 3m" from an hour on, else "3m".
export function uptimeText(seconds: number): string {
  const minutes = Math.floor((seconds || 0) / 60);
  const hours = Math.floor(minutes / 60);
  const days = Math.floor(hours / 24);
  if (days >= 1) return `${days}d ${hours % 24}h ${minutes % 60}m`;
  if (hours >= 1) return `${hours}h ${minutes % 60}m`;
  return `${minutes}m`;
}

// A VM's uptime: only a running or paused VM has one ("—" otherwise; a
// hypervisor may still report a figure for a VM that is off).
export function vmUptimeText(vm: { state: string; uptime_sec: number }): string {
  return hasUptime(vm.state) ? uptimeText(vm.uptime_sec) : "—";
}

export function hasUptime(state: string): boolean {
  const lower = state.toLowerCase();
  return lower === "running" || lower === "paused";
}

// The CPU percentage with one decimal; 0 when absent.
export function cpuText(percent: number | null | undefined): string {
  return `${(typeof percent === "number" && Number.isFinite(percent) ? percent : 0).toFixed(1)}%`;
}

export function primaryAddress(addresses: string[] | null | undefined): string {
  return addresses && addresses.length > 0 ? addresses[0] : "N/A";
}

export function sshCommand(address: string): string {
  return `ssh ubuntu@${address}`;
}

// Current over maximum memory in percent, 0 when the maximum is 0.
export function memoryUsePercent(current: number, maximum: number): number {
  if (!maximum) return 0;
  return Math.round((current / maximum) * 100);
}
