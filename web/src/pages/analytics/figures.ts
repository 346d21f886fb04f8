// The analytics figures, derived from the host status and resources only, in
// the dashboard's words (memory in GB with one decimal, storage in whole GB).
import type { HostResources, HostStatus } from "../../api/types";
import { bytesToGB, kibToGB, percent } from "../../lib/format";

export interface AnalyticsFigures {
  memoryUsedGB: string;
  memoryTotalGB: string;
  memoryFreeGB: string;
  memoryPercent: number;
  storageUsedGB: string;
  storageFreeGB: string;
  storageTotalGB: string;
  storageUsedPercent: number;
  storageFreePercent: number;
  runningPercent: number;
}

export function analyticsFigures(status: HostStatus, resources: HostResources): AnalyticsFigures {
  const memoryUsed = Math.max(0, resources.total_memory_kb - resources.free_memory_kb);
  const storageFree = Math.max(0, resources.storage_total_b - resources.storage_used_b);
  return {
    memoryUsedGB: kibToGB(memoryUsed),
    memoryTotalGB: kibToGB(resources.total_memory_kb),
    memoryFreeGB: kibToGB(resources.free_memory_kb),
    memoryPercent: percent(memoryUsed, resources.total_memory_kb),
    storageUsedGB: bytesToGB(resources.storage_used_b),
    storageFreeGB: bytesToGB(storageFree),
    storageTotalGB: bytesToGB(resources.storage_total_b),
    storageUsedPercent: percent(resources.storage_used_b, resources.storage_total_b),
    storageFreePercent: percent(storageFree, resources.storage_total_b),
    runningPercent: Math.round((status.running_vms / Math.max(1, status.total_vms)) * 100),
  };
}
