// Filtering, sorting and bulk results of the VM list.
import type { VMSummary } from "../api/types";

export type StateFilter = "all" | "Running" | "Shutoff" | "Paused";
export type SortKey = "name" | "state" | "uptime" | "cpu" | "memory";
export type SortDirection = "asc" | "desc";

export const STATE_FILTERS: { value: StateFilter; label: string }[] = [
  { value: "all", label: "All states" },
  { value: "Running", label: "Running" },
  { value: "Shutoff", label: "Stopped" },
  { value: "Paused", label: "Paused" },
];

// A case-blind search on name or UUID, then the state.
export function filterVMs(vms: VMSummary[], search: string, state: StateFilter): VMSummary[] {
  const needle = search.trim().toLowerCase();
  return vms.filter((vm) => {
    if (state !== "all" && vm.state !== state) return false;
    if (needle === "") return true;
    return vm.name.toLowerCase().includes(needle) || vm.uuid.toLowerCase().includes(needle);
  });
}

function compare(a: VMSummary, b: VMSummary, key: SortKey): number {
  switch (key) {
    case "name":
      return a.name.toLowerCase().localeCompare(b.name.toLowerCase());
    case "state":
      return a.state.toLowerCase().localeCompare(b.state.toLowerCase());
    case "uptime":
      return (a.uptime_sec || 0) - (b.uptime_sec || 0);
    case "cpu":
      return (a.cpu_percent || 0) - (b.cpu_percent || 0);
    case "memory":
      return (a.memory_kb || 0) - (b.memory_kb || 0);
  }
}

// A stable sort: equal VMs keep their order in either direction.
export function sortVMs(vms: VMSummary[], key: SortKey, direction: SortDirection): VMSummary[] {
  const sign = direction === "asc" ? 1 : -1;
  return vms
    .map((vm, index) => ({ vm, index }))
    .sort((a, b) => sign * compare(a.vm, b.vm, key) || a.index - b.index)
    .map((entry) => entry.vm);
}

export interface BulkResult {
  name: string;
  error?: string;
}

// "3 started, 1 failed: web: VM not found" (failures joined with "; ").
export function bulkSummary(verb: string, results: BulkResult[]): string {
  const failed = results.filter((result) => result.error !== undefined);
  const done = results.length - failed.length;
  let text = `${done} ${verb}`;
  if (failed.length > 0) text += `, ${failed.length} failed: ${failed.map((f) => `${f.name}: ${f.error}`).join("; ")}`;
  return text;
}
