import { describe, expect, it, vi } from "vitest";
import { ApiClient, ApiError, apiBase } from "./client";
import { newestFirst } from "./direct";
import { samples } from "./reply_samples";

function fakeFetch(status: number, body: string, type?: string) {
  return vi.fn(async () => new Response(status === 204 ? null : body, { status, headers: type ? { "Content-Type": type } : {} }));
}

describe("apiBase", () => {
  it.each([
    ["http://localhost:5550", "http://localhost:5550/api"],
    ["https://vm.example:8443", "https://vm.example:8443/api"],
    ["http://[::1]:5550", "http://[::1]:5550/api"],
  ])("follows the page origin %s", (origin, expected) => {
    expect(apiBase({ origin })).toBe(expected);
  });
});

describe("ApiClient", () => {
  it("sends credentials, cors mode and the JSON type on every request", async () => {
    const fetch = fakeFetch(200, "{}", "application/json");
    const form = new FormData();
    await new ApiClient("http://h/api", fetch).request("/images/upload", { method: "POST", body: form });
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://h/api/images/upload");
    expect(init.credentials).toBe("include");
    expect(init.mode).toBe("cors");
    expect(new Headers(init.headers).get("Content-Type")).toBe("application/json");
  });

  it("turns a failed reply into the error text with status and body", async () => {
    const client = new ApiClient("http://h/api", fakeFetch(501, '{"error":"not implemented"}\n', "application/json"));
    const failure = client.hostStatus();
    await expect(failure).rejects.toBeInstanceOf(ApiError);
    await expect(failure).rejects.toThrow('API request failed: 501 {"error":"not implemented"}\n');
  });

  it.each([
    [204, "", undefined, {}],
    [200, '{"a":1}', "application/json; charset=utf-8", { a: 1 }],
    [200, "[1,2]", "text/plain; charset=utf-8", [1, 2]],
    [200, "hello", "text/plain", "hello"],
  ])("reads a %d reply %j of type %s", async (status, body, type, expected) => {
    const client = new ApiClient("http://h/api", fakeFetch(status, body, type));
    await expect(client.request("/x")).resolves.toEqual(expected);
  });

  it.each([
    ["hostStatus", [], "/host/status", "GET", samples.hostStatus],
    ["hostResources", [], "/host/resources", "GET", samples.hostResources],
    ["vms", [], "/vms", "GET", [samples.vm]],
    ["vm", ["u-1"], "/vms/u-1", "GET", samples.vm],
    ["guestAgentStatus", ["u-1"], "/vms/u-1/guest-agent/status", "GET", { available: false, vm_uuid: "u-1" }],
    ["storagePools", [], "/storage-pools", "GET", null],
    ["volumes", ["default"], "/storage-pools/default/volumes", "GET", null],
    ["createVolume", ["default", {}], "/storage-pools/default/volumes", "POST", {}],
    ["networks", [], "/networks", "GET", null],
    ["systemInterfaces", [], "/system-interfaces", "GET", null],
    ["images", [], "/images", "GET", [samples.image]],
    ["importImageFromPath", [{}], "/images/import-from-path", "POST", samples.image],
    ["downloadImage", [{}], "/images/download", "POST", samples.image],
    ["deleteImage", ["img"], "/images/img", "DELETE", {}],
  ] as const)("%s requests %s", async (operation, args, path, method, reply) => {
    const fetch = fakeFetch(200, JSON.stringify(reply), "application/json");
    const client = new ApiClient("http://h/api", fetch) as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
    await client[operation](...args);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`http://h/api${path}`);
    expect(init.method ?? "GET").toBe(method);
  });
});

describe("ApiClient.direct", () => {
  it("requests the path on the page's origin with the session cookie and hands back the reply", async () => {
    const fetch = fakeFetch(200, "[]", "application/json");
    const reply = await new ApiClient("http://h:5550/api", fetch).direct("/api/activity");
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe("http://h:5550/api/activity");
    expect(init.credentials).toBe("same-origin");
    expect(await reply.json()).toEqual([]);
  });

  it.each([
    [409, '{"error": "network exists"}', "network exists"],
    [500, "plain words\n", "plain words"],
    [502, "", "502"],
  ])("a %d reply fails with the same error type, worded by its error key", async (status, body, message) => {
    const failure = new ApiClient("http://h/api", fakeFetch(status, body)).direct("/api/networks", { method: "POST" });
    await expect(failure).rejects.toBeInstanceOf(ApiError);
    await expect(failure).rejects.toMatchObject({ status, body, message });
  });
});

describe("newestFirst", () => {
  const event = (id: string, timestamp: number) => ({ id, timestamp, action: "a", target: "t", status: "Success", message: "", actor: "", source: "" });
  it("orders the oldest-first list newest first, later entries first on equal stamps", () => {
    const events = Array.from({ length: 14 }, (_, index) => event(String(index), 1000 + Math.floor(index / 2)));
    const ordered = newestFirst(events).map((entry) => entry.id);
    expect(ordered.slice(0, 10)).toEqual(["13", "12", "11", "10", "9", "8", "7", "6", "5", "4"]);
  });
});
