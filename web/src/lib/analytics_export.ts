// The analytics export: a JSON file named after the day it was made.
import type { HostResources, HostStatus } from "../api/types";

function twoDigits(value: number): string {
  return String(value).padStart(2, "0");
}

// "tovik-analytics-2025-03-04.json" for a date on that (local) day.
export function exportFileName(now: Date): string {
  return `tovik-analytics-${now.getFullYear()}-${twoDigits(now.getMonth() + 1)}-${twoDigits(now.getDate())}.json`;
}

export function exportContent(now: Date, status: HostStatus, resources: HostResources): string {
  const document = {
    timestamp: now.toISOString(),
    timeRange: "24h",
    host: {
      hostname: status.hostname,
      hypervisor: status.hypervisor_version,
      total_vms: status.total_vms,
      running_vms: status.running_vms,
    },
    resources: {
      cpu_cores: resources.cpu_cores,
      total_memory_kb: resources.total_memory_kb,
      free_memory_kb: resources.free_memory_kb,
      storage_total_b: resources.storage_total_b,
      storage_used_b: resources.storage_used_b,
    },
  };
  return JSON.stringify(document, null, 2);
}

// Hands the file to the browser's download.
export function saveFile(name: string, content: string): void {
  const url = URL.createObjectURL(new Blob([content], { type: "application/json" }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}
