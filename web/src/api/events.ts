// The server's change events (GET /api/events) and the cached queries each
// one makes stale. Every query key of the pages is listed here by the part of
// the system it shows, so an event refetches only what it touches.
import type { QueryClient, QueryKey } from "@tanstack/react-query";
import { queryKeys } from "./query_keys";

export const EVENT_KINDS = ["domain", "agent", "device", "network", "storage-pool", "activity", "job", "reset", "overflow"] as const;

export type EventKind = (typeof EVENT_KINDS)[number];

export interface ServerEvent {
  id: number;
  kind: string;
  type: string;
  uuid: string;
  name: string;
  state: string;
  time: string;
  device?: string;
  entry?: unknown;
  // A "job" event's record of the job (GET /api/jobs/{id}).
  job?: unknown;
}

const HOST_STATUS: QueryKey[] = [queryKeys.hostStatus];
const HOST_RESOURCES: QueryKey[] = [queryKeys.hostResources];
const VM_LISTS: QueryKey[] = [queryKeys.vms];

function vmKeys(uuid: string): QueryKey[] {
  return uuid === "" ? [] : [queryKeys.vm(uuid), queryKeys.snapshots(uuid), ["metrics", "vm", uuid]];
}

// "all": every query; otherwise the key prefixes to invalidate (possibly none).
// An undefined VM's own queries are not among them: they are dropped instead
// (dropVMQueries), since asking for a VM that is gone only answers 404.
export function invalidationsFor(event: Pick<ServerEvent, "kind" | "uuid"> & Partial<Pick<ServerEvent, "type">>): QueryKey[] | "all" {
  switch (event.kind) {
    case "domain":
      if (event.type === "undefined") return [...VM_LISTS, ...HOST_STATUS, ...HOST_RESOURCES];
      return [...VM_LISTS, ...HOST_STATUS, ...HOST_RESOURCES, ...vmKeys(event.uuid)];
    case "agent":
      return [...VM_LISTS, ...vmKeys(event.uuid)];
    case "device":
      return [...VM_LISTS, ...HOST_RESOURCES, ...vmKeys(event.uuid)];
    case "network":
      return [queryKeys.networks, queryKeys.systemInterfaces];
    case "storage-pool":
      return [queryKeys.storagePools, queryKeys.allVolumes, ...HOST_RESOURCES];
    case "activity":
      return [["activity"]];
    case "reset":
      return "all";
    default:
      // "overflow" precedes a reconnect that replays what was missed;
      // kinds this page does not know change nothing it shows.
      return [];
  }
}

interface WithState {
  uuid: string;
  state: string;
}

// A domain event names the VM's state after the change: the cached lists and
// the VM's own record show it at once, before their refetch answers (the VM
// list takes a second to measure CPU use). An undefined VM leaves the lists.
export function applyDomainState(client: QueryClient, event: Pick<ServerEvent, "kind" | "type" | "uuid" | "state">): void {
  if (event.kind !== "domain" || event.uuid === "") return;
  const gone = event.type === "undefined";
  if (!gone && event.state === "") return;
  for (const queryKey of VM_LISTS) {
    client.setQueryData<WithState[]>(queryKey, (list) => {
      if (!Array.isArray(list)) return list;
      if (gone) return list.filter((vm) => vm.uuid !== event.uuid);
      return list.map((vm) => (vm.uuid === event.uuid ? { ...vm, state: event.state } : vm));
    });
  }
  if (!gone) client.setQueryData<WithState>(["vm", event.uuid], (vm) => (vm ? { ...vm, state: event.state } : vm));
}

// A "job" event carries the job's whole record: a page following the job
// shows it as it comes, with no request.
export function applyJobRecord(client: QueryClient, event: Pick<ServerEvent, "kind"> & Partial<Pick<ServerEvent, "job">>): void {
  if (event.kind !== "job" || typeof event.job !== "object" || event.job === null) return;
  const record = event.job as { id?: unknown };
  if (typeof record.id === "string" && record.id !== "") client.setQueryData(queryKeys.job(record.id), record);
}

// Forgets the queries of a VM that no longer exists: a request in flight is
// cancelled and nothing asks for it again (a page still showing it keeps what
// it has until it moves on).
export function dropVMQueries(client: QueryClient, uuid: string): void {
  for (const queryKey of vmKeys(uuid)) {
    void client.cancelQueries({ queryKey });
    client.removeQueries({ queryKey });
  }
}

// Shows what the event itself says, then marks what it touches stale: the
// queries on screen refetch at once.
export function invalidateForEvent(client: QueryClient, event: Pick<ServerEvent, "kind" | "uuid"> & Partial<Pick<ServerEvent, "type" | "state" | "job">>): Promise<void> {
  applyDomainState(client, { type: "", state: "", ...event });
  applyJobRecord(client, event);
  if (event.kind === "domain" && event.type === "undefined") dropVMQueries(client, event.uuid);
  const keys = invalidationsFor(event);
  if (keys === "all") return client.invalidateQueries();
  return Promise.all(keys.map((queryKey) => client.invalidateQueries({ queryKey }))).then(() => undefined);
}

// The event carried by an SSE message's data, or null when it is not one.
export function parseEvent(data: string): ServerEvent | null {
  try {
    const value: unknown = JSON.parse(data);
    if (typeof value !== "object" || value === null) return null;
    const record = value as Record<string, unknown>;
    if (typeof record.kind !== "string") return null;
    return {
      id: typeof record.id === "number" ? record.id : 0,
      kind: record.kind,
      type: typeof record.type === "string" ? record.type : "",
      uuid: typeof record.uuid === "string" ? record.uuid : "",
      name: typeof record.name === "string" ? record.name : "",
      state: typeof record.state === "string" ? record.state : "",
      time: typeof record.time === "string" ? record.time : "",
      ...(typeof record.device === "string" ? { device: record.device } : {}),
      ...("entry" in record ? { entry: record.entry } : {}),
      ...("job" in record ? { job: record.job } : {}),
    };
  } catch {
    return null;
  }
}
