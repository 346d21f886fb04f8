import { QueryClient } from "@tanstack/react-query";
import { describe, expect, test } from "vitest";
import { dropVMQueries, invalidateForEvent, parseEvent } from "./events";

const VM = "6695eb01-f6a4-8304-79aa-97f2502e193f";
const OTHER = "11111111-2222-3333-4444-555555555555";

// The query keys the pages use, by what they show.
const KEYS: Record<string, unknown[]> = {
  hostStatus: ["host-status"],
  hostResources: ["host-resources"],
  vmList: ["vms"],
  vm: ["vm", VM],
  otherVM: ["vm", OTHER],
  snapshots: ["snapshots", VM],
  vmMetrics: ["metrics", "vm", VM, "5m"],
  otherMetrics: ["metrics", "vm", OTHER, "5m"],
  hostMetrics: ["metrics", "host", "5m"],
  networks: ["networks"],
  interfaces: ["system-interfaces"],
  pools: ["storage-pools"],
  volumes: ["volumes", "default"],
  activity: ["activity"],
  images: ["images"],
  templates: ["vm-templates"],
};

async function staleAfter(kind: string, uuid = VM): Promise<string[]> {
  const client = new QueryClient();
  for (const key of Object.values(KEYS)) client.setQueryData(key, 1);
  await invalidateForEvent(client, { kind, uuid });
  return Object.entries(KEYS)
    .filter(([, key]) => client.getQueryState(key)?.isInvalidated)
    .map(([name]) => name)
    .sort();
}

describe("invalidation by event kind", () => {
  const table: Array<[string, string[]]> = [
    ["domain", ["hostResources", "hostStatus", "snapshots", "vm", "vmList", "vmMetrics"]],
    ["agent", ["snapshots", "vm", "vmList", "vmMetrics"]],
    ["device", ["hostResources", "snapshots", "vm", "vmList", "vmMetrics"]],
    ["network", ["interfaces", "networks"]],
    ["storage-pool", ["hostResources", "pools", "volumes"]],
    ["activity", ["activity"]],
    ["overflow", []],
    ["something-new", []],
  ];
  test.each(table)("%s", async (kind, expected) => {
    expect(await staleAfter(kind)).toEqual([...expected].sort());
  });

  test("reset makes every query stale", async () => {
    expect(await staleAfter("reset", "")).toEqual(Object.keys(KEYS).sort());
  });

  test("a domain event without a uuid touches the lists only, no VM's own queries", async () => {
    const stale = await staleAfter("domain", "");
    expect(stale).toContain("vmList");
    expect(stale).not.toContain("vm");
    expect(stale).not.toContain("otherVM");
  });
});

describe("parseEvent", () => {
  test("an event line as the server sends it", () => {
    const data = `{"id":7,"kind":"device","type":"added","uuid":"${VM}","name":"web","state":"","time":"2026-12-21T18:00:00Z","device":"net1"}`;
    expect(parseEvent(data)).toEqual({ id: 7, kind: "device", type: "added", uuid: VM, name: "web", state: "", time: "2026-12-21T18:00:00Z", device: "net1" });
  });

  test.each(["", "not json", "[]", "null", '{"id":1}', '{"kind":3}'])("%j is not an event", (data) => {
    expect(parseEvent(data)).toBeNull();
  });

  test("fields of the wrong type become empty", () => {
    expect(parseEvent('{"kind":"domain","uuid":5,"id":"x"}')).toMatchObject({ id: 0, kind: "domain", uuid: "" });
  });
});

describe("a domain event's state shows before the refetch", () => {
  const vm = (uuid: string, state: string) => ({ uuid, name: uuid.slice(0, 4), state, vcpus: 1 });

  function cacheWithVMs() {
    const client = new QueryClient();
    client.setQueryData(["vms"], [vm(VM, "Running"), vm(OTHER, "Running")]);
    client.setQueryData(["vm", VM], { ...vm(VM, "Running"), disks: [] });
    return client;
  }

  test("stopped: the list and the VM's record carry the new state; other VMs and fields are kept", async () => {
    const client = cacheWithVMs();
    await invalidateForEvent(client, { kind: "domain", type: "stopped", uuid: VM, state: "Shutoff" });
    expect(client.getQueryData(["vms"])).toEqual([vm(VM, "Shutoff"), vm(OTHER, "Running")]);
    expect(client.getQueryData(["vm", VM])).toEqual({ ...vm(VM, "Shutoff"), disks: [] });
    expect(client.getQueryState(["vms"])?.isInvalidated).toBe(true);
  });

  test("undefined: the VM leaves the lists", async () => {
    const client = cacheWithVMs();
    await invalidateForEvent(client, { kind: "domain", type: "undefined", uuid: VM, state: "" });
    expect(client.getQueryData(["vms"])).toEqual([vm(OTHER, "Running")]);
  });

  test("undefined: the VM's own queries are dropped, not asked again; other VMs' stay", async () => {
    const client = new QueryClient();
    for (const key of Object.values(KEYS)) client.setQueryData(key, 1);
    await invalidateForEvent(client, { kind: "domain", type: "undefined", uuid: VM, state: "" });
    for (const gone of [KEYS.vm, KEYS.snapshots, KEYS.vmMetrics]) expect(client.getQueryState(gone)).toBeUndefined();
    for (const kept of [KEYS.otherVM, KEYS.otherMetrics]) expect(client.getQueryState(kept)?.isInvalidated).toBe(false);
    expect(client.getQueryState(KEYS.vmList)?.isInvalidated).toBe(true);
  });

  test("dropVMQueries cancels the VM's request in flight", async () => {
    const client = new QueryClient();
    let aborted = false;
    const pending = client.fetchQuery({
      queryKey: ["vm", VM],
      queryFn: ({ signal }) =>
        new Promise((_resolve, reject) => signal.addEventListener("abort", () => ((aborted = true), reject(new Error("aborted"))))),
    });
    dropVMQueries(client, VM);
    await expect(pending).rejects.toThrow();
    expect(aborted).toBe(true);
    expect(client.getQueryState(["vm", VM])).toBeUndefined();
  });

  test.each([
    ["no state named", { kind: "domain", type: "defined", uuid: VM, state: "" }],
    ["another kind", { kind: "agent", type: "connected", uuid: VM, state: "Shutoff" }],
    ["no uuid", { kind: "domain", type: "stopped", uuid: "", state: "Shutoff" }],
  ])("%s: the cached records are left as they are", async (_name, event) => {
    const client = cacheWithVMs();
    await invalidateForEvent(client, event);
    expect(client.getQueryData(["vms"])).toEqual([vm(VM, "Running"), vm(OTHER, "Running")]);
  });

  test("a list not loaded yet stays unloaded", async () => {
    const client = new QueryClient();
    await invalidateForEvent(client, { kind: "domain", type: "stopped", uuid: VM, state: "Shutoff" });
    expect(client.getQueryData(["vms"])).toBeUndefined();
    expect(client.getQueryData(["vm", VM])).toBeUndefined();
  });
});
