// The move dialog: what it offers for the VM's state and the registry's
// hosts, the request it makes, the job's progress from "job" events (fed
// through the page's own event handling), cancel, a refusal and a failure in
// plain words, and the VM's page on its new host after success. The server's
// replies come from a small table (jsdom has no server); page loads are
// recorded instead of made (jsdom cannot load pages).
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { useRef, useState } from "react";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { invalidateForEvent, parseEvent } from "../../api/events";
import { MoveDialog, moveProgress } from "./move_dialog";

const visited: string[] = [];
vi.mock("../../lib/navigation", async (original) => ({
  ...(await original<typeof import("../../lib/navigation")>()),
  navigate: (address: string) => visited.push(address),
}));

const UUID = "6695eb01-f6a4-8304-79aa-97f2502e193f";
const HOSTS = [
  { name: "local", uri: "test:///default", state: "up", version: "11003000", vms: 1, running: 1, error: "" },
  { name: "peer", uri: "qemu+tcp://10.254.43.2/system", state: "up", version: "11003000", vms: 0, running: 0, error: "" },
  { name: "rack-2", uri: "qemu+tcp://10.254.0.2/system", state: "down", version: "", vms: 0, running: 0, error: "Connection refused" },
];

const json = (body: unknown, status = 200) => new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

function jobRecord(change: Record<string, unknown> = {}) {
  return { id: "1", kind: "move", vm: "web1", from: "local", to: "peer", state: "running", phase: "preparing", bytesDone: 0, bytesTotal: 0, downtimeMs: null, error: "", startedAt: 1767500000, endedAt: null, ...change };
}

let requests: { method: string; path: string; body: unknown }[];
let moveReply: () => Response;
let job: ReturnType<typeof jobRecord>;

beforeEach(() => {
  requests = [];
  visited.length = 0;
  job = jobRecord();
  moveReply = () => json({ job: "1" }, 202);
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string, init?: RequestInit) => {
      const path = new URL(input, "http://localhost").pathname;
      const method = init?.method ?? "GET";
      requests.push({ method, path, body: typeof init?.body === "string" ? JSON.parse(init.body) : undefined });
      if (path === "/api/hosts") return json(HOSTS);
      if (path.endsWith("/move") && method === "POST") return moveReply();
      if (path === "/api/jobs/1" && method === "GET") return json(job);
      if (path === "/api/jobs/1" && method === "DELETE") return new Response(null, { status: 204 });
      return json({ error: "not here" }, 404);
    }),
  );
});

afterEach(() => {
  cleanup();
  sessionStorage.clear();
  vi.unstubAllGlobals();
});

function Opener({ state, fromHost }: { state: string; fromHost: string }) {
  const [open, setOpen] = useState(false);
  const opener = useRef<HTMLButtonElement>(null);
  return (
    <>
      <button ref={opener} type="button" onClick={() => setOpen(true)}>
        Move to host
      </button>
      <MoveDialog vm={{ uuid: UUID, name: "web1", state }} fromHost={fromHost} open={open} onOpenChange={setOpen} returnFocusTo={opener} />
    </>
  );
}

function renderDialog(state = "Running", fromHost = "local") {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <Opener state={state} fromHost={fromHost} />
    </QueryClientProvider>,
  );
  return client;
}

// A "job" frame as the event stream sends it, through the page's handling.
async function jobEvent(client: QueryClient, change: Record<string, unknown>) {
  // After the dialog's own read of the job, so its reply is not the newer one.
  await waitFor(() => expect(client.isFetching({ queryKey: ["job", "1"] })).toBe(0));
  job = jobRecord(change);
  const frame = { id: 9, kind: "job", type: job.state, uuid: "", name: "web1", state: job.state, time: 1767500001, host: "local", job };
  await act(async () => {
    await invalidateForEvent(client, parseEvent(JSON.stringify(frame)) ?? { kind: "job", uuid: "" });
  });
  // The query tells its observers on the next turn.
  await waitFor(() => expect(screen.getByTestId("move-job").dataset.state).toBe(job.state));
}

async function openAndChoose(user: ReturnType<typeof userEvent.setup>, target = "peer") {
  await user.click(screen.getByRole("button", { name: "Move to host" }));
  await waitFor(() => expect(screen.getByRole("option", { name: "peer" })).toBeTruthy());
  await user.selectOptions(screen.getByLabelText("Target host"), target);
}

describe("move dialog", () => {
  test("offers the other hosts (a down one disabled) and a live move for a running VM", async () => {
    const user = userEvent.setup();
    renderDialog("Running", "local");
    await user.click(screen.getByRole("button", { name: "Move to host" }));
    await waitFor(() => expect(screen.getByRole("option", { name: "peer" })).toBeTruthy());
    const options = screen.getAllByRole("option") as HTMLOptionElement[];
    expect(options.map((option) => [option.textContent, option.disabled])).toEqual([
      ["Choose a host", false],
      ["peer", false],
      ["rack-2 (down)", true],
    ]);
    expect((screen.getByLabelText(/^Live/) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByLabelText(/^Cold/) as HTMLInputElement).disabled).toBe(true);
    const submit = screen.getByRole("button", { name: "Move VM" }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);

    await user.selectOptions(screen.getByLabelText("Target host"), "peer");
    await user.click(submit);
    await waitFor(() => expect(screen.getByTestId("move-job")).toBeTruthy());
    expect(requests.find((request) => request.method === "POST")).toEqual({ method: "POST", path: `/api/vms/${UUID}/move`, body: { target: "peer", live: true } });
  });

  test("moves a stopped VM of another host cold, through that host's route", async () => {
    const user = userEvent.setup();
    renderDialog("Shutoff", "peer");
    await user.click(screen.getByRole("button", { name: "Move to host" }));
    await waitFor(() => expect(screen.getByRole("option", { name: "local" })).toBeTruthy());
    expect(screen.queryByRole("option", { name: "peer" })).toBeNull();
    expect((screen.getByLabelText(/^Live/) as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByLabelText(/^Cold/) as HTMLInputElement).checked).toBe(true);
    await user.selectOptions(screen.getByLabelText("Target host"), "local");
    await user.click(screen.getByRole("button", { name: "Move VM" }));
    await waitFor(() => expect(screen.getByTestId("move-job")).toBeTruthy());
    expect(requests.find((request) => request.method === "POST")).toEqual({ method: "POST", path: `/api/hosts/peer/vms/${UUID}/move`, body: { target: "local", live: false } });
  });

  test("a paused VM cannot be moved", async () => {
    const user = userEvent.setup();
    renderDialog("Paused");
    await openAndChoose(user);
    expect((screen.getByLabelText(/^Live/) as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByLabelText(/^Cold/) as HTMLInputElement).disabled).toBe(true);
    expect((screen.getByRole("button", { name: "Move VM" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText(/Only a running or a stopped VM can be moved/)).toBeTruthy();
  });

  test("shows the progress the job events bring, cancels, and stays open while the move runs", async () => {
    const user = userEvent.setup();
    const client = renderDialog();
    await openAndChoose(user);
    await user.click(screen.getByRole("button", { name: "Move VM" }));
    await waitFor(() => expect(screen.getByTestId("move-job").dataset.state).toBe("running"));

    await jobEvent(client, { phase: "copying disks", bytesDone: 256 * 1024 * 1024, bytesTotal: 1024 * 1024 * 1024 });
    await waitFor(() => expect(screen.getByRole("progressbar", { name: "Move progress" }).getAttribute("aria-valuenow")).toBe("25"));
    expect(screen.getByTestId("move-phase").textContent).toBe("copying disks · 256.0 MB of 1.0 GB");
    // Escape does not hide a running move; there is no close button.
    await user.keyboard("{Escape}");
    expect(screen.getByTestId("move-dialog")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Close" })).toBeNull();

    await user.click(screen.getByRole("button", { name: "Cancel move" }));
    await waitFor(() => expect(requests.some((request) => request.method === "DELETE" && request.path === "/api/jobs/1")).toBe(true));
    await jobEvent(client, { state: "cancelled", phase: "copying disks", error: "the move was cancelled" });
    expect(screen.getByTestId("move-cancelled").textContent).toBe("The move was cancelled: web1 stays on local.");

    // The footer's button (the header's × has the same name).
    const closers = screen.getAllByRole("button", { name: "Close" });
    expect(closers).toHaveLength(2);
    await user.click(closers[1]);
    await waitFor(() => expect(screen.queryByTestId("move-dialog")).toBeNull());
    expect(document.activeElement?.textContent).toBe("Move to host");
    expect(visited).toEqual([]);
  });

  test("says why a move failed in plain words, and why one was refused", async () => {
    const user = userEvent.setup();
    const client = renderDialog();
    await openAndChoose(user);
    await user.click(screen.getByRole("button", { name: "Move VM" }));
    await waitFor(() => expect(screen.getByTestId("move-job")).toBeTruthy());
    await jobEvent(client, {
      state: "failed",
      phase: "copying memory",
      error: "virError(Code=3, Domain=10, Message='this function is not supported by the connection driver: virDomainMigrate3')",
    });
    expect(screen.getByTestId("move-failure").textContent).toBe(
      "The move failed: this function is not supported by the connection driver: virDomainMigrate3. web1 stays on local.",
    );

    moveReply = () => json({ error: "a VM named web1 already exists on the target host" }, 409);
    await user.click(screen.getByRole("button", { name: "Try again" }));
    await user.selectOptions(screen.getByLabelText("Target host"), "peer");
    await user.click(screen.getByRole("button", { name: "Move VM" }));
    await waitFor(() => expect(screen.getByTestId("move-refused").textContent).toBe("The move was refused: a VM named web1 already exists on the target host"));
    expect(screen.queryByTestId("move-job")).toBeNull();
  });

  test("after the move the VM's page opens on its new host", async () => {
    const user = userEvent.setup();
    const client = renderDialog();
    await openAndChoose(user);
    await user.click(screen.getByRole("button", { name: "Move VM" }));
    await waitFor(() => expect(screen.getByTestId("move-job")).toBeTruthy());
    await jobEvent(client, { state: "done", phase: "done", bytesDone: 1024, bytesTotal: 1024, downtimeMs: 244, endedAt: 1767500003 });
    await waitFor(() => expect(visited).toEqual([`/vms/detail?id=${UUID}&host=peer`]));
    expect(JSON.parse(sessionStorage.getItem("tovik-notice") ?? "{}")).toMatchObject({ title: "VM moved", description: "web1 is now on peer (downtime 244 ms)." });
  });
});

test("progress text before the sizes are known is the phase alone", () => {
  expect(moveProgress({ phase: "preparing", bytesDone: 0, bytesTotal: 0 })).toEqual({ text: "preparing", percent: 0 });
  expect(moveProgress({ phase: "copying memory", bytesDone: 3, bytesTotal: 2 }).percent).toBe(100);
});
