// The creation form in a browser-like document. The server's replies come
// from a small table: jsdom has no server to talk to.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, cleanup, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { invalidateForEvent } from "../../api/events";
import { CreatePage } from "./create_page";

interface Replies {
  pools: { name: string }[];
  images: { name: string; type: string }[];
  freeKB: number;
  sshKey: string;
}

const base: Replies = {
  pools: [{ name: "tovik-image-library" }, { name: "default" }, { name: "fast" }],
  images: [{ name: "jammy.qcow2", type: "template" }],
  freeKB: 8 * 1024 * 1024,
  sshKey: "",
};

function serve(replies: Replies) {
  const json = (value: unknown) => new Response(JSON.stringify(value), { status: 200, headers: { "Content-Type": "application/json" } });
  const calls: string[] = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (input: string) => {
      const path = new URL(input, "http://localhost").pathname;
      calls.push(path);
      switch (path) {
        case "/api/storage-pools":
          return json(replies.pools.map(({ name }) => ({ name, state: "running", capacity_b: 0, allocation_b: 0 })));
        case "/api/networks":
          return json(["default", "lab"].map((name) => ({ name, uuid: name, is_active: true, is_persistent: true, bridge: `br-${name}` })));
        case "/api/system-interfaces":
          return json([]);
        case "/api/images":
          return json(replies.images.map(({ name, type }) => ({ id: name, name, type, pool: "tovik-image-library", path: `/i/${name}`, size_b: 1 })));
        case "/api/host/resources":
          return json({ total_memory_kb: 16 * 1024 * 1024, free_memory_kb: replies.freeKB, cpu_cores: 4, storage_total_b: 0, storage_used_b: 0, active_interfaces: 1 });
        case "/api/ssh-key/detect":
          return new Response(replies.sshKey, { status: 200 });
        case "/api/vm-templates":
          return json([]);
        default:
          return new Response('{"error":"not here"}', { status: 404 });
      }
    }),
  );
  return calls;
}

function renderPage() {
  const client = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <CreatePage />
    </QueryClientProvider>,
  );
  return client;
}

async function loaded() {
  await screen.findByRole("option", { name: "jammy.qcow2" });
}

beforeEach(() => {
  serve(base);
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("create form guidance", () => {
  test("an empty submit names every bad field under it, focuses the first and says why Create waits", async () => {
    const user = userEvent.setup();
    renderPage();
    await loaded();
    await user.click(screen.getByRole("button", { name: "Create VM" }));
    expect(screen.getByTestId("vm-name-message").textContent).toBe("VM name is required.");
    expect(screen.getByTestId("vm-image-message").textContent).toBe("Choose an image.");
    expect(document.activeElement?.id).toBe("vm-name");
    expect(screen.getByLabelText("VM name").getAttribute("aria-invalid")).toBe("true");
    expect(screen.getByTestId("create-blocked").textContent).toBe("Create is not possible yet: 2 fields need attention: VM name and Image.");
    const calls = vi.mocked(fetch).mock.calls.map(([input]) => String(input));
    expect(calls.some((url) => url.endsWith("/api/vms"))).toBe(false);
  });

  test.each([
    ["VM name", "bad name!", "vm-name", "VM name can only contain letters, numbers, hyphens, and underscores."],
    ["vCPUs", "64", "vm-vcpus", "This form creates VMs of 1 to 32 vCPUs."],
    ["Memory (MB)", "1000", "vm-memory", "Use a multiple of 512 MB (512 or 1024)."],
    ["Disk size (GB)", "5", "vm-disk", "At least 10 GB."],
  ])("%s %j shows its message as it is typed", async (label, value, id, message) => {
    const user = userEvent.setup();
    renderPage();
    await loaded();
    const input = screen.getByLabelText(label);
    await user.clear(input);
    await user.type(input, value);
    expect(screen.getByTestId(`${id}-message`).textContent).toBe(message);
    expect(input.getAttribute("aria-describedby")).toBe(`${id}-message`);
  });

  test("the first bad field gets the focus when the name is fine", async () => {
    const user = userEvent.setup();
    renderPage();
    await loaded();
    await user.type(screen.getByLabelText("VM name"), "web-1");
    await user.selectOptions(screen.getByLabelText("Cloud image"), "jammy.qcow2");
    const memory = screen.getByLabelText("Memory (MB)");
    await user.clear(memory);
    await user.type(memory, "1000");
    await user.click(screen.getByRole("button", { name: "Create VM" }));
    expect(document.activeElement?.id).toBe("vm-memory");
  });

  test("the disk pool defaults to the first pool that is not the image library", async () => {
    renderPage();
    await loaded();
    await waitFor(() => expect((screen.getByLabelText("Storage pool") as HTMLSelectElement).value).toBe("default"));
  });

  test("the password is dots in the preview until revealed", async () => {
    const user = userEvent.setup();
    renderPage();
    await loaded();
    await user.type(screen.getByLabelText("Password"), "hunter22");
    const preview = screen.getByTestId("user-data-preview");
    expect(preview.textContent).not.toContain("hunter22");
    expect(preview.textContent).toContain("••••••••");
    await user.click(screen.getByRole("button", { name: "Show password" }));
    expect(preview.textContent).toContain("hunter22");
    await user.click(screen.getByRole("button", { name: "Hide password" }));
    expect(preview.textContent).not.toContain("hunter22");
  });

  test("memory beyond the host's free memory is warned about", async () => {
    serve({ ...base, freeKB: 3 * 1024 * 1024 });
    renderPage();
    await loaded();
    expect((await screen.findByTestId("memory-warning")).textContent).toBe(
      "More than the host's free memory (3.0 GB free): the VM may fail to start or slow the host down.",
    );
  });

  test("with no image of the kind the field links to the image page", async () => {
    serve({ ...base, images: [] });
    renderPage();
    const link = await screen.findByRole("link", { name: "Add an image" });
    expect(link.getAttribute("href")).toBe("/images.html#repository");
  });
});

describe("a live event mid-form", () => {
  test("refetched pools and networks keep the chosen pool, network and typed SSH keys", async () => {
    serve({ ...base, sshKey: "ssh-ed25519 AAAAdetected me@host" });
    const user = userEvent.setup();
    const client = renderPage();
    await loaded();
    const keys = screen.getByLabelText("SSH public keys") as HTMLTextAreaElement;
    await waitFor(() => expect(keys.value).toBe("ssh-ed25519 AAAAdetected me@host"));
    await user.selectOptions(screen.getByLabelText("Storage pool"), "fast");
    await user.selectOptions(screen.getByLabelText("Network"), "lab");
    await user.clear(keys);
    await user.type(keys, "ssh-ed25519 AAAAtyped you@there");
    const before = vi.mocked(fetch).mock.calls.length;
    await act(async () => {
      await invalidateForEvent(client, { kind: "storage-pool", uuid: "" });
      await invalidateForEvent(client, { kind: "network", uuid: "" });
    });
    await waitFor(() => expect(vi.mocked(fetch).mock.calls.length).toBeGreaterThan(before));
    await loaded();
    expect((screen.getByLabelText("Storage pool") as HTMLSelectElement).value).toBe("fast");
    expect((screen.getByLabelText("Network") as HTMLSelectElement).value).toBe("lab");
    expect(keys.value).toBe("ssh-ed25519 AAAAtyped you@there");
    const pools = within(screen.getByLabelText("Storage pool")).getAllByRole("option").map((option) => option.textContent);
    expect(pools).toEqual(["tovik-image-library", "default", "fast"]);
  });
});
