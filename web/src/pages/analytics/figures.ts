// The analytics figures, derived from the host status and resources only.
import type { HostResources, HostStatus } from "../../api/types";
import { percent } from "../../lib/format";

const KIB_PER_GIB = 1024 * 1024;
const BYTES_PER_GIB = 1024 ** 3;

export interface AnalyticsFigures {
  memoryUsedGB: number;
  memoryTotalGB: number;
  memoryFreeGB: number;
  memoryPercent: number;
  storageUsedGB: number;
  storageFreeGB: number;
  storageTotalGB: number;
  storageUsedPercent: number;
  storageFreePercent: number;
  runningPercent: number;
}

export function analyticsFigures(status: HostStatus, resources: HostResources): AnalyticsFigures {
  const memoryUsed = Math.max(0, resources.total_memory_kb - resources.free_memory_kb);
  const storageFree = Math.max(0, resources.storage_total_b - resources.storage_used_b);
  return {
    memoryUsedGB: Math.round(memoryUsed / KIB_PER_GIB),
    memoryTotalGB: Math.round(resources.total_memory_kb / KIB_PER_GIB),
    memoryFreeGB: Math.round(resources.free_memory_kb / KIB_PER_GIB),
    memoryPercent: percent(memoryUsed, resources.total_memory_kb),
    storageUsedGB: Math.round(resources.storage_used_b / BYTES_PER_GIB),
    storageFreeGB: Math.round(storageFree / BYTES_PER_GIB),
    storageTotalGB: Math.round(resources.storage_total_b / BYTES_PER_GIB),
    storageUsedPercent: percent(resources.storage_used_b, resources.storage_total_b),
    storageFreePercent: percent(storageFree, resources.storage_total_b),
    runningPercent: Math.round((status.running_vms / Math.max(1, status.total_vms)) * 100),
  };
}
