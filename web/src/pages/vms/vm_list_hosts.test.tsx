// The VM list over several hosts, and the header's host selector; the
// server's replies come from a small table (jsdom has no server).
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { HostSelector } from "../../frame/host_selector";
import { HOST_KEY } from "../../lib/host_choice";
import { VMListPage } from "./vm_list_page";

const UUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";
const vm = (name: string, host: string, state = "Running") => ({ name, uuid: UUID, state, memory_kb: 1048576, vcpus: 1, cpu_percent: 0, uptime_sec: 0, os_info: "", ip_addresses: null, host });
const HOSTS = [
  { name: "local", uri: "test:///default", state: "up", version: "11003000", vms: 1, running: 1, error: "" },
  { name: "peer", uri: "test:///default", state: "up", version: "11003000", vms: 1, running: 1, error: "" },
  { name: "rack-2", uri: "qemu+tcp://10.254.0.2/system", state: "down", version: "", vms: 0, running: 0, error: "Connection refused" },
];

let requested: string[];
let hosts: typeof HOSTS;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

beforeAll(() => {
  Element.prototype.setPointerCapture ??= () => {};
});

beforeEach(() => {
  requested = [];
  hosts = HOSTS;
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init?: RequestInit) => {
      const path = new URL(input, "http://localhost").pathname;
      requested.push(`${init?.method ?? "GET"} ${path}`);
      if (path === "/api/hosts") return json(hosts);
      // The same test-driver domain on two hosts: one UUID, two VMs.
      if (path === "/api/fleet/vms") return json([vm("test", "local"), vm("test", "peer"), { host: "rack-2", error: "Connection refused" }]);
      if (path === "/api/vms") return json([{ ...vm("test", "local"), host: undefined }]);
      if (path === "/api/hosts/peer/vms") return json([{ ...vm("test", "peer"), host: undefined }]);
      if (path.endsWith("/action")) return new Response("", { status: 200 });
      return json({ error: "not here" }, 404);
    }),
  );
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

function renderWith(node: React.ReactNode) {
  render(<QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>{node}</QueryClientProvider>);
}

const rows = () => screen.getAllByTestId("vm-row");

describe("VM list of every host", () => {
  test("lists each host's VMs with a Host column, names the host that is down, and filters by host", async () => {
    const user = userEvent.setup();
    renderWith(<VMListPage />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    expect(requested).toContain("GET /api/fleet/vms");
    expect(requested).not.toContain("GET /api/vms");
    expect(screen.getByRole("columnheader", { name: "Host" })).toBeTruthy();
    expect(rows().map((row) => within(row).getByTestId("vm-host").textContent)).toEqual(["local", "peer"]);
    const notice = screen.getByTestId("down-hosts");
    expect(notice.textContent).toContain("Host rack-2 is down: its VMs are not listed.");
    expect(notice.textContent).toContain("rack-2: Connection refused");
    expect(screen.queryByRole("alert")).toBeNull();

    await user.selectOptions(screen.getByLabelText("Host filter"), "peer");
    expect(rows().map((row) => row.dataset.host)).toEqual(["peer"]);
    expect(screen.getByTestId("vm-counts").textContent).toBe("Showing 1 of 2 VMs; none is selected.");
  });

  test("a VM's actions go to its own host, and VMs of one UUID on two hosts are selected apart", async () => {
    const user = userEvent.setup();
    renderWith(<VMListPage />);
    await waitFor(() => expect(rows()).toHaveLength(2));
    const peerRow = rows()[1];
    await user.click(within(peerRow).getByRole("checkbox", { name: "Select test" }));
    expect(screen.getByTestId("vm-counts").textContent).toBe("Showing all 2 VMs; 1 is selected.");
    await user.click(screen.getByRole("button", { name: "Stop (1)" }));
    await user.click(within(await screen.findByRole("alertdialog")).getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(requested).toContain(`POST /api/hosts/peer/vms/${UUID}/action`));
    expect(requested.filter((entry) => entry.startsWith("POST"))).toEqual([`POST /api/hosts/peer/vms/${UUID}/action`]);
  });

  test.each([
    ["one host chosen", "peer", HOSTS, "GET /api/hosts/peer/vms"],
    ["every host of a registry of one", "*", HOSTS.slice(0, 1), "GET /api/vms"],
  ])("%s: that host's own list, without a Host column", async (_case, choice, registry, expected) => {
    localStorage.setItem(HOST_KEY, choice);
    hosts = registry;
    renderWith(<VMListPage />);
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(requested).toContain(expected);
    expect(requested).not.toContain("GET /api/fleet/vms");
    expect(screen.queryByRole("columnheader", { name: "Host" })).toBeNull();
  });
});

describe("host selector", () => {
  test("offers every host with its state; a choice is kept and the page loads again", async () => {
    const user = userEvent.setup();
    const reload = vi.fn();
    vi.stubGlobal("location", { ...window.location, search: "", reload });
    renderWith(<HostSelector />);
    const trigger = await screen.findByRole("button", { name: "Host: All hosts (some hosts down)" });
    await user.click(trigger);
    const options = await screen.findAllByTestId("host-option");
    expect(options.map((option) => `${option.dataset.host}:${option.querySelector("[data-tone]")?.getAttribute("data-tone")}`)).toEqual(["*:mixed", "local:up", "peer:up", "rack-2:down"]);
    expect(options[0].getAttribute("aria-checked")).toBe("true");
    await user.click(screen.getByRole("menuitemradio", { name: /peer/ }));
    expect(localStorage.getItem(HOST_KEY)).toBe("peer");
    expect(reload).toHaveBeenCalledTimes(1);
  });
});
