// The Hosts page in a browser-like document; the registry's replies come
// from a small in-memory table (jsdom has no server to talk to).
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeAll, beforeEach, describe, expect, test, vi } from "vitest";
import { HOST_KEY } from "../../lib/host_choice";
import { Notices } from "../../ui/notices";
import { HostsPage, resourcesText, vmCountText } from "./hosts_page";
import { hostNameProblem, hostURIProblem } from "./add_host_dialog";

type Entry = { name: string; uri: string; state: string; version: string; vms: number; running: number; error: string };

let registry: Entry[];
let sent: Array<{ method: string; path: string; body?: unknown }>;

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

beforeAll(() => {
  Element.prototype.setPointerCapture ??= () => {};
});

beforeEach(() => {
  registry = [
    { name: "local", uri: "test:///default", state: "up", version: "11003000", vms: 2, running: 1, error: "" },
    { name: "rack-2", uri: "qemu+tcp://10.254.0.2/system", state: "down", version: "", vms: 0, running: 0, error: "libvirt connect: virError(Code=38, Domain=7, Message='unable to connect to server at '10.254.0.2:16509': Connection refused')" },
  ];
  sent = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init?: RequestInit) => {
      const path = new URL(input, "http://localhost").pathname;
      const method = init?.method ?? "GET";
      if (method !== "GET") sent.push({ method, path, body: init?.body ? JSON.parse(String(init.body)) : undefined });
      if (path === "/api/hosts" && method === "GET") return json(registry);
      if (path === "/api/hosts" && method === "POST") {
        const { name, uri } = JSON.parse(String(init?.body)) as { name: string; uri: string };
        if (!uri.startsWith("qemu")) return json({ error: `invalid libvirt URI ${uri}` }, 400);
        registry.push({ name, uri, state: "up", version: "9000000", vms: 0, running: 0, error: "" });
        return json({ name, uri }, 201);
      }
      const removed = /^\/api\/hosts\/([a-z0-9-]+)$/.exec(path);
      if (removed && method === "DELETE") {
        registry = registry.filter((entry) => entry.name !== removed[1]);
        return new Response(null, { status: 204 });
      }
      return json({ error: "not here" }, 404);
    }),
  );
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  vi.unstubAllGlobals();
});

function renderPage() {
  render(
    <QueryClientProvider client={new QueryClient({ defaultOptions: { queries: { retry: false } } })}>
      <HostsPage />
      <Notices />
    </QueryClientProvider>,
  );
}

const row = (name: string) => screen.getAllByTestId("host-row").find((element) => element.dataset.host === name) as HTMLElement;

describe("Hosts page", () => {
  test("each host shows its state, version and VMs; a down host its last error; local cannot be removed", async () => {
    renderPage();
    await screen.findByText("rack-2");
    expect(row("local").dataset.state).toBe("up");
    expect(within(row("local")).getByTestId("host-version").textContent).toBe("11.3.0");
    expect(within(row("local")).getByTestId("host-vms").textContent).toBe("1 running of 2");
    expect(within(row("local")).queryByRole("button", { name: /Remove/ })).toBeNull();
    expect(within(row("rack-2")).getByText("Down")).toBeTruthy();
    expect(within(within(row("rack-2")).getByTestId("host-error")).getByTestId("failure-cause").textContent).toBe("unable to connect to server at '10.254.0.2:16509': Connection refused");
    expect(within(row("rack-2")).getByTestId("host-vms").textContent).toBe("—");
    expect(screen.getByText("2 hosts, 1 down")).toBeTruthy();
  });

  test("adding: the server's refusal keeps the dialog and what was typed; an accepted host joins the table", async () => {
    const user = userEvent.setup();
    renderPage();
    await screen.findByText("rack-2");
    await user.click(screen.getByRole("button", { name: "Add host" }));
    const dialog = within(await screen.findByTestId("add-host-dialog"));
    await user.type(dialog.getByLabelText("Name"), "peer");
    await user.type(dialog.getByLabelText("libvirt URI"), "xen://10.254.0.2/");
    await user.click(dialog.getByRole("button", { name: "Add host" }));
    const notice = (await screen.findByText("Could not add peer")).closest("[data-sonner-toast]") as HTMLElement;
    expect(within(notice).getByTestId("failure-cause").textContent).toBe("invalid libvirt URI xen://10.254.0.2/");
    expect((dialog.getByLabelText("Name") as HTMLInputElement).value).toBe("peer");

    await user.clear(dialog.getByLabelText("libvirt URI"));
    await user.type(dialog.getByLabelText("libvirt URI"), "qemu+tcp://10.254.0.2/system");
    await user.click(dialog.getByRole("button", { name: "Add host" }));
    await waitFor(() => expect(screen.queryByTestId("add-host-dialog")).toBeNull());
    expect(await screen.findByText("peer")).toBeTruthy();
    expect(sent.at(-1)).toEqual({ method: "POST", path: "/api/hosts", body: { name: "peer", uri: "qemu+tcp://10.254.0.2/system" } });
  });

  test("a taken or malformed name is refused before anything is sent", async () => {
    const user = userEvent.setup();
    renderPage();
    await screen.findByText("rack-2");
    await user.click(screen.getByRole("button", { name: "Add host" }));
    const dialog = within(await screen.findByTestId("add-host-dialog"));
    await user.type(dialog.getByLabelText("Name"), "rack-2");
    await user.type(dialog.getByLabelText("libvirt URI"), "qemu+tcp://10.254.0.2/system");
    expect(dialog.getByText("rack-2 is taken")).toBeTruthy();
    expect((dialog.getByRole("button", { name: "Add host" }) as HTMLButtonElement).disabled).toBe(true);
    expect(sent).toEqual([]);
  });

  test("under 640 px each host is a card with its figures, its error and its Remove button (no table)", async () => {
    const user = userEvent.setup();
    vi.stubGlobal("matchMedia", (query: string) => ({ matches: false, media: query, addEventListener: () => {}, removeEventListener: () => {} }));
    renderPage();
    await screen.findByText("rack-2");
    expect(screen.queryByRole("table")).toBeNull();
    const cards = screen.getAllByTestId("host-card");
    expect(cards.map((card) => card.dataset.host)).toEqual(["local", "rack-2"]);
    expect(cards[0].textContent).toContain("1 running of 2 · version 11.3.0");
    expect(within(cards[0]).queryByRole("button", { name: /Remove/ })).toBeNull();
    expect(within(within(cards[1]).getByTestId("host-error")).getByTestId("failure-cause").textContent).toBe("unable to connect to server at '10.254.0.2:16509': Connection refused");
    await user.click(within(cards[1]).getByRole("button", { name: "Remove rack-2" }));
    expect(await screen.findByRole("alertdialog")).toBeTruthy();
  });

  test("removing asks first, sends DELETE, and a choice of the removed host falls back to every host", async () => {
    const user = userEvent.setup();
    localStorage.setItem(HOST_KEY, "rack-2");
    renderPage();
    await screen.findByText("rack-2");
    await user.click(within(row("rack-2")).getByRole("button", { name: "Remove rack-2" }));
    const dialog = await screen.findByRole("alertdialog");
    expect(sent).toEqual([]);
    await user.click(within(dialog).getByRole("button", { name: "Remove host" }));
    await waitFor(() => expect(screen.queryByText("rack-2")).toBeNull());
    expect(sent).toEqual([{ method: "DELETE", path: "/api/hosts/rack-2", body: undefined }]);
    expect(localStorage.getItem(HOST_KEY)).toBe("*");
  });
});

describe("host texts", () => {
  test.each([
    ["", "A name is required"],
    ["Peer", "1 to 32 of a-z, 0-9 and -"],
    ["a".repeat(33), "1 to 32 of a-z, 0-9 and -"],
    ["local", "local is taken"],
    ["a".repeat(32), null],
  ])("name %j: %s", (name, problem) => expect(hostNameProblem(name, ["local"])).toBe(problem));

  test.each([
    ["", "A libvirt URI is required"],
    ["10.254.0.2", "A libvirt URI such as qemu+ssh://root@host/system"],
    ["qemu+ssh://root@h/system?keyfile=/k", null],
  ])("URI %j: %s", (uri, problem) => expect(hostURIProblem(uri)).toBe(problem));

  test("VM counts and resources only where known", () => {
    expect(vmCountText({ state: "up", vms: 3, running: 0 })).toBe("0 running of 3");
    expect(resourcesText({})).toBe("—");
    expect(resourcesText({ cpu_cores: 8, total_memory_kb: 16 * 1024 * 1024, free_memory_kb: 4 * 1024 * 1024 })).toBe("8 CPUs · 16.0 GB, 4.0 GB free");
  });
});
