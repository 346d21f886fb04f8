// Filtering, sorting and bulk results of the VM list.
import type { VMSummary } from "../api/types";
import { hasUptime } from "./vm_text";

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

// localeCompare's order, without building a collator per comparison.
const collator = new Intl.Collator();

function sortKeyOf(vm: VMSummary, key: SortKey): string | number {
  switch (key) {
    case "name":
      return vm.name.toLowerCase();
    case "state":
      return vm.state.toLowerCase();
    case "uptime":
      return hasUptime(vm.state) ? vm.uptime_sec || 0 : 0;
    case "cpu":
      return vm.cpu_percent || 0;
    case "memory":
      return vm.memory_kb || 0;
  }
}

function compare(a: string | number, b: string | number): number {
  return typeof a === "string" && typeof b === "string" ? collator.compare(a, b) : Number(a) - Number(b);
}

// A stable sort: equal VMs keep their order in either direction. Each VM's
// key is worked out once.
export function sortVMs(vms: VMSummary[], key: SortKey, direction: SortDirection): VMSummary[] {
  const sign = direction === "asc" ? 1 : -1;
  return vms
    .map((vm, index) => ({ vm, index, key: sortKeyOf(vm, key) }))
    .sort((a, b) => sign * compare(a.key, b.key) || a.index - b.index)
    .map((entry) => entry.vm);
}

export interface BulkResult {
  name: string;
  error?: string;
}

function vms(count: number): string {
  return `${count} ${count === 1 ? "VM" : "VMs"}`;
}

// "3 VMs were stopped." or "2 VMs were stopped; 1 could not be: web: VM not found."
export function bulkSummary(verb: string, results: BulkResult[]): string {
  const failed = results.filter((result) => result.error !== undefined);
  const done = results.length - failed.length;
  const failures = failed.map((f) => `${f.name}: ${f.error ?? ""}`).join("; ");
  if (done === 0 && failed.length > 0) return `No VM was ${verb}: ${failures}.`;
  const head = `${vms(done)} ${done === 1 ? "was" : "were"} ${verb}`;
  return failed.length === 0 ? `${head}.` : `${head}; ${failed.length} could not be: ${failures}.`;
}

// "Showing all 3 VMs; none is selected." / "Showing 2 of 5 VMs; 1 is selected."
export function countsSentence(listed: number, total: number, selected: number): string {
  const shown = listed === total ? (total === 1 ? "Showing the only VM" : `Showing all ${vms(total)}`) : `Showing ${listed} of ${vms(total)}`;
  const chosen = selected === 0 ? "none is selected" : selected === 1 ? "1 is selected" : `${selected} are selected`;
  return `${shown}; ${chosen}.`;
}

// "Stopping 3 VMs: 1 of 3 done…"
export function progressSentence(verbing: string, done: number, total: number): string {
  return `${verbing} ${vms(total)}: ${done} of ${total} done…`;
}
