import { describe, expect, it } from "vitest";
import { ALL_HOSTS, HOST_KEY, carryHost, hostApiPath, hostOfChoice, pageHostChoice, storedHostChoice, withHost } from "./host_choice";

function storage(value: string | null) {
  return { getItem: (key: string) => (key === HOST_KEY ? value : null) };
}

describe("hostApiPath", () => {
  it.each([
    ["local", "/api/vms", "/api/vms"],
    ["peer", "/api/vms", "/api/hosts/peer/vms"],
    ["peer", "/api/vms/u-1/serial-console/ws", "/api/hosts/peer/vms/u-1/serial-console/ws"],
    ["peer", "/api/storage-pools/default/volumes?x=1", "/api/hosts/peer/storage-pools/default/volumes?x=1"],
    ["peer", "/api/events", "/api/hosts/peer/events"],
    // the server's own routes answer for every host at once
    ["peer", "/api/hosts", "/api/hosts"],
    ["peer", "/api/hosts/other", "/api/hosts/other"],
    ["peer", "/api/fleet/vms", "/api/fleet/vms"],
    ["peer", "/api/tokens/ci", "/api/tokens/ci"],
    ["peer", "/api/activity", "/api/activity"],
    // a path that already names its host keeps it
    ["peer", "/api/hosts/rack-2/vms", "/api/hosts/rack-2/vms"],
    // only the prefix "/api/tokens" itself, not a route that starts alike
    ["peer", "/api/tokensx", "/api/hosts/peer/tokensx"],
    ["peer", "/favicon.ico", "/favicon.ico"],
  ])("%s: %s → %s", (host, path, expected) => expect(hostApiPath(host, path)).toBe(expected));
});

describe("the page's host", () => {
  it.each([
    ["", null, ALL_HOSTS, "local"],
    ["", "peer", "peer", "peer"],
    ["", ALL_HOSTS, ALL_HOSTS, "local"],
    ["?id=x&host=rack-2", "peer", "rack-2", "rack-2"],
    // a name the registry could not hold is no choice
    ["?host=Bad%20Name", "peer", "peer", "peer"],
    ["?host=a/..", null, ALL_HOSTS, "local"],
    ["", "../etc", ALL_HOSTS, "local"],
    ["", "x".repeat(33), ALL_HOSTS, "local"],
  ])("address %j, stored %j: choice %s, host %s", (search, stored, choice, host) => {
    expect(pageHostChoice(search, storage(stored))).toBe(choice);
    expect(hostOfChoice(pageHostChoice(search, storage(stored)))).toBe(host);
  });

  it("a storage that refuses to be read means every host", () => {
    const refusing = {
      getItem: () => {
        throw new Error("denied");
      },
    };
    expect(storedHostChoice(refusing)).toBe(ALL_HOSTS);
  });
});

describe("VM page addresses", () => {
  it.each([
    ["/vms/detail?id=u-1", "peer", "/vms/detail?id=u-1&host=peer"],
    ["/vms/console?id=u-1#x", "peer", "/vms/console?id=u-1&host=peer#x"],
    ["/vms/detail?id=u-1", undefined, "/vms/detail?id=u-1"],
  ])("withHost(%s, %s) → %s", (address, host, expected) => expect(withHost(address, host)).toBe(expected));

  it.each([
    // a VM page opened for a host links to that VM's other pages on it
    ["/vms/display?id=u-1", "?id=u-1&host=peer", "/vms/display?id=u-1&host=peer"],
    // pages of no VM follow the header's choice
    ["/vms", "?id=u-1&host=peer", "/vms"],
    ["/storage?pool=default", "?host=peer", "/storage?pool=default"],
    // an address naming its own host keeps it
    ["/vms/detail?id=u-2&host=local", "?id=u-1&host=peer", "/vms/detail?id=u-2&host=local"],
    ["/vms/detail?id=u-1", "", "/vms/detail?id=u-1"],
  ])("carryHost(%s) from %s → %s", (address, search, expected) => expect(carryHost(address, search)).toBe(expected));
});
