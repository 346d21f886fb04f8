import { describe, expect, it, vi } from "vitest";
import { ApiClient, ApiError, apiBase } from "./client";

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
    ["hostStatus", [], "/host/status", "GET"],
    ["hostResources", [], "/host/resources", "GET"],
    ["vms", [], "/vms", "GET"],
    ["vm", ["u-1"], "/vms/u-1", "GET"],
    ["guestAgentStatus", ["u-1"], "/vms/u-1/guest-agent/status", "GET"],
    ["storagePools", [], "/storage-pools", "GET"],
    ["volumes", ["default"], "/storage-pools/default/volumes", "GET"],
    ["createVolume", ["default", {}], "/storage-pools/default/volumes", "POST"],
    ["networks", [], "/networks", "GET"],
    ["systemInterfaces", [], "/system-interfaces", "GET"],
    ["images", [], "/images", "GET"],
    ["importImageFromPath", [{}], "/images/import-from-path", "POST"],
    ["downloadImage", [{}], "/images/download", "POST"],
    ["deleteImage", ["img"], "/images/img", "DELETE"],
  ] as const)("%s requests %s", async (operation, args, path, method) => {
    const fetch = fakeFetch(200, "{}", "application/json");
    const client = new ApiClient("http://h/api", fetch) as unknown as Record<string, (...a: unknown[]) => Promise<unknown>>;
    await client[operation](...args);
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`http://h/api${path}`);
    expect(init.method ?? "GET").toBe(method);
  });
});
