// The host registry (GET/POST /api/hosts, DELETE /api/hosts/{name}) and the
// VMs of every host at once (GET /api/fleet/vms).
import type { DownHost, HostEntry, VMSummary } from "./types";
import { directJSON, directRequest } from "./direct";
import { replies } from "./replies";

export async function fetchHosts(): Promise<HostEntry[]> {
  return ((await directJSON("/api/hosts", replies.hosts)) as HostEntry[] | null) ?? [];
}

export async function addHost(name: string, uri: string): Promise<void> {
  await directRequest("/api/hosts", { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify({ name, uri }) });
}

export async function removeHost(name: string): Promise<void> {
  await directRequest(`/api/hosts/${encodeURIComponent(name)}`, { method: "DELETE" });
}

export interface Fleet {
  vms: VMSummary[];
  down: DownHost[];
}

// The fleet reply mixes VMs (each with "host") and hosts that are down
// ({"host","error"}): a record without a UUID is a host's failure.
export function splitFleet(records: readonly (VMSummary | DownHost)[] | null): Fleet {
  const fleet: Fleet = { vms: [], down: [] };
  for (const record of records ?? []) {
    if ("uuid" in record && typeof record.uuid === "string") fleet.vms.push(record);
    else if ("error" in record) fleet.down.push({ host: record.host, error: record.error });
  }
  return fleet;
}

export async function fetchFleet(): Promise<Fleet> {
  return splitFleet(await directJSON("/api/fleet/vms", replies.fleet));
}
