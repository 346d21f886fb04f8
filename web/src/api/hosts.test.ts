import { afterEach, describe, expect, it, vi } from "vitest";
import { ApiClient } from "./client";
import { splitFleet } from "./hosts";
import type { VMSummary } from "./types";

const vm = (name: string, host: string) => ({ name, uuid: `uuid-${name}`, state: "Running", memory_kb: 0, vcpus: 1, cpu_percent: 0, uptime_sec: 0, os_info: "", ip_addresses: null, host }) as VMSummary;

describe("splitFleet", () => {
  it("keeps VMs in order and turns a host's failure into a down host", () => {
    const fleet = splitFleet([vm("a", "local"), { host: "peer", error: "Cannot recv data: Connection reset by peer" }, vm("b", "rack")]);
    expect(fleet.vms.map((entry) => `${entry.host}:${entry.name}`)).toEqual(["local:a", "rack:b"]);
    expect(fleet.down).toEqual([{ host: "peer", error: "Cannot recv data: Connection reset by peer" }]);
  });

  it("an empty reply is no VM and no failure", () => {
    expect(splitFleet(null)).toEqual({ vms: [], down: [] });
  });
});

describe("a client of one host", () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ["local", "http://h/api/vms", "http://h/api/vms/u/action", "http://h/api/hosts"],
    ["peer", "http://h/api/hosts/peer/vms", "http://h/api/hosts/peer/vms/u/action", "http://h/api/hosts"],
  ])("%s: both call styles go to its prefix, the registry stays the server's", async (host, listed, acted, registry) => {
    const fetch = vi.fn(async () => new Response("[]", { status: 200, headers: { "Content-Type": "application/json" } }));
    const client = new ApiClient("http://h/api", fetch, host);
    await client.vms();
    await client.direct("/api/vms/u/action", { method: "POST" });
    await client.direct("/api/hosts");
    expect(fetch.mock.calls.map((call) => (call as unknown as [string])[0])).toEqual([listed, acted, registry]);
  });
});
