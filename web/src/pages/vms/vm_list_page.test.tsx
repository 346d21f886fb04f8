// The VM list in a browser-like document; the server's replies come from a
// small table (jsdom has no server to talk to).
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { VMListPage } from "./vm_list_page";

const vm = (name: string, uuid: string, state: string) => ({ name, uuid, state, memory_kb: 1048576, vcpus: 1, cpu_percent: 0, uptime_sec: 0, os_info: "", ip_addresses: null });
const VMS = [vm("alpha", "00000000-0000-4000-8000-00000000000a", "Running"), vm("beta", "00000000-0000-4000-8000-00000000000b", "Shutoff")];

let actions: Array<{ path: string; body: unknown }>;
let served: unknown[];

beforeEach(() => {
  actions = [];
  served = VMS;
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init?: RequestInit) => {
      const path = new URL(input, "http://localhost").pathname;
      if (path === "/api/vms") return new Response(JSON.stringify(served), { status: 200, headers: { "Content-Type": "application/json" } });
      if (path.endsWith("/action")) {
        actions.push({ path, body: JSON.parse(String(init?.body)) });
        return path.includes("0000000b") ? new Response('{"error": "virError(Code=55, Domain=10, Message=\'Requested operation is not valid: domain is not running\')"}', { status: 500 }) : new Response("", { status: 200 });
      }
      return new Response('{"error":"not here"}', { status: 404 });
    }),
  );
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

function renderList() {
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <VMListPage />
    </QueryClientProvider>,
  );
}

describe("VM list", () => {
  test("counts read as a sentence and the selection stays after a bulk action", async () => {
    const user = userEvent.setup();
    renderList();
    await screen.findAllByText("alpha");
    expect(screen.getByTestId("vm-counts").textContent).toBe("Showing all 2 VMs; none is selected.");
    await user.click(screen.getByRole("checkbox", { name: "Select all listed VMs" }));
    expect(screen.getByTestId("vm-counts").textContent).toBe("Showing all 2 VMs; 2 are selected.");
    await user.click(screen.getByRole("button", { name: "Start (2)" }));
    await waitFor(() => expect(actions).toHaveLength(2));
    await waitFor(() => expect(screen.queryByTestId("bulk-progress")).toBeNull());
    expect(screen.getByTestId("vm-counts").textContent).toBe("Showing all 2 VMs; 2 are selected.");
  });

  test("bulk stop asks first", async () => {
    const user = userEvent.setup();
    renderList();
    await screen.findAllByText("alpha");
    await user.click(screen.getAllByRole("checkbox", { name: "Select alpha" })[0]);
    await user.click(screen.getByRole("button", { name: "Stop (1)" }));
    expect(actions).toHaveLength(0);
    await user.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Stop" }));
    await waitFor(() => expect(actions).toEqual([{ path: "/api/vms/00000000-0000-4000-8000-00000000000a/action", body: { action: "stop" } }]));
  });

  test("the row menu's force stop asks first, then sends force-stop, and the focus returns to the menu button", async () => {
    const user = userEvent.setup();
    renderList();
    await screen.findAllByText("alpha");
    const opener = screen.getAllByRole("button", { name: "Actions for alpha" }).at(-1);
    if (!opener) throw new Error("no row menu");
    await user.click(opener);
    await user.click(await screen.findByRole("menuitem", { name: /Force stop/ }));
    const dialog = await screen.findByRole("alertdialog");
    expect(dialog.textContent).toContain("Force stop alpha?");
    expect(actions).toHaveLength(0);
    await user.click(within(dialog).getByRole("button", { name: "Force stop" }));
    await waitFor(() => expect(actions).toEqual([{ path: "/api/vms/00000000-0000-4000-8000-00000000000a/action", body: { action: "force-stop" } }]));
    await waitFor(() => expect(document.activeElement).toBe(opener));
  });

  test("a stopped VM's menu offers start, not stop or reboot", async () => {
    const user = userEvent.setup();
    renderList();
    await screen.findAllByText("beta");
    const opener = screen.getAllByRole("button", { name: "Actions for beta" }).at(-1);
    if (!opener) throw new Error("no row menu");
    await user.click(opener);
    const disabled = (name: RegExp) => screen.getByRole("menuitem", { name }).getAttribute("aria-disabled") === "true";
    expect(disabled(/^Start/)).toBe(false);
    expect(disabled(/^Stop/)).toBe(true);
    expect(disabled(/^Reboot/)).toBe(true);
  });
});

// 1000 VMs "vm-0000" … "vm-0999"; every third one running.
const MANY = Array.from({ length: 1000 }, (_, index) => {
  const number = String(index).padStart(4, "0");
  return vm(`vm-${number}`, `00000000-0000-4000-8000-00000000${number}`, index % 3 === 0 ? "Running" : "Shutoff");
});

const drawnNames = () => screen.getAllByTestId("vm-row").map((row) => row.dataset.name);

describe("VM list of 1000 VMs", () => {
  test("draws the rows in the window and a margin; selection, filter and order cover every VM", async () => {
    served = MANY;
    const user = userEvent.setup();
    renderList();
    await screen.findByText("vm-0000");
    const drawn = drawnNames();
    expect(drawn.length).toBeGreaterThan(10);
    expect(drawn.length).toBeLessThan(60);
    expect(drawn[0]).toBe("vm-0000");
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("1001");

    await user.click(screen.getByRole("checkbox", { name: "Select all listed VMs" }));
    expect(screen.getByTestId("vm-counts").textContent).toBe("Showing all 1000 VMs; 1000 are selected.");
    await user.click(screen.getByRole("checkbox", { name: "Select vm-0001" }));
    expect(screen.getByTestId("vm-counts").textContent).toBe("Showing all 1000 VMs; 999 are selected.");

    await user.click(screen.getByTestId("sort-direction"));
    expect(drawnNames()[0]).toBe("vm-0999");

    await user.type(screen.getByLabelText("Search by name or UUID"), "vm-07");
    // 100 matches of a host with 1000 VMs: still only the window is drawn.
    await waitFor(() => expect(drawnNames()[0]).toBe("vm-0799"));
    expect(drawnNames().every((name) => name?.startsWith("vm-07"))).toBe(true);
    expect(drawnNames().length).toBeLessThan(60);
    expect(screen.getByRole("table").getAttribute("aria-rowcount")).toBe("101");
    expect(screen.getByTestId("vm-counts").textContent).toBe("Showing 100 of 1000 VMs; 999 are selected.");
  });

  test("the focus going into the last drawn row draws the rows after it at once", async () => {
    served = MANY;
    const user = userEvent.setup();
    renderList();
    await screen.findByText("vm-0000");
    const last = drawnNames().at(-1) ?? "";
    const next = `vm-${String(Number(last.slice(3)) + 1).padStart(4, "0")}`;
    expect(drawnNames()).not.toContain(next);
    screen.getByRole("checkbox", { name: `Select ${last}` }).focus();
    await user.tab();
    await user.tab();
    await user.tab();
    expect(document.activeElement?.getAttribute("aria-label")).toBe(`Select ${next}`);
  });

  test("a host with 200 VMs gets every row drawn", async () => {
    served = MANY.slice(0, 200);
    renderList();
    await screen.findByText("vm-0000");
    expect(drawnNames()).toHaveLength(200);
    expect(screen.queryByTestId("vm-rows-spacer")).toBeNull();
  });

  test("scrolling draws the rows that come into the window, with space for the rest", async () => {
    served = MANY;
    renderList();
    await screen.findByText("vm-0000");
    const body = screen.getAllByRole("rowgroup")[1];
    // jsdom lays nothing out: rows 56 px high, the list scrolled 500 rows up.
    const rowHeight = 56;
    body.getBoundingClientRect = () => ({ top: -500 * rowHeight }) as DOMRect;
    act(() => {
      fireEvent.scroll(window);
    });
    await waitFor(() => expect(drawnNames()).toContain("vm-0500"));
    const drawn = drawnNames();
    expect(drawn).not.toContain("vm-0000");
    expect(drawn[0]).toBe("vm-0480");
    const spacers = screen.getAllByTestId("vm-rows-spacer").map((spacer) => (spacer.firstElementChild as HTMLElement).style.height);
    expect(spacers).toEqual([`${480 * rowHeight}px`, `${(1000 - 480 - drawn.length) * rowHeight}px`]);
    expect(screen.getByRole("checkbox", { name: "Select vm-0500" }).closest("tr")?.getAttribute("aria-rowindex")).toBe("502");
  });
});
