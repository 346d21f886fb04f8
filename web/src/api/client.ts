// The one API client of the pages, with two call styles:
// - `request`: under the API base, with the session cookie and the JSON
//   content type; a failed reply's text is "API request failed: <status> <body>";
// - `direct`: a path under /api of the page's own origin, the reply as it
//   came; a failed reply's text is the "error" key of its JSON body.
// Both fail with one error type, ApiError, which keeps the status and body.
// A JSON reply is checked against its record's shape (replies.ts) before a
// caller sees it: one that does not fit fails with a ReplyError.
// A client addresses one host: its paths go under that host's prefix
// (hostApiPath), the server's own routes and host "local" as they are.
import { hostApiPath, hostOfChoice, LOCAL_HOST, pageHostChoice } from "../lib/host_choice";
import { replies } from "./replies";
import { checkReply, ReplyError, type ReplyCheck } from "./reply_check";
import type {
  DownloadRequest,
  HostResources,
  GuestAgentStatus,
  HostStatus,
  ImportRequest,
  LibraryImage,
  Network,
  StoragePool,
  SystemInterface,
  VMDetailed,
  VMSummary,
  Volume,
  VolumeConfig,
} from "./types";

export type Fetch = (input: string, init?: RequestInit) => Promise<Response>;

export class ApiError extends Error {
  readonly status: number;
  readonly body: string;

  constructor(status: number, body: string, message = `API request failed: ${status} ${body}`) {
    super(message);
    this.name = "ApiError";
    this.status = status;
    this.body = body;
  }
}

// The "error" key of a JSON error body, else the body's text, else the status.
export function errorKeyText(status: number, statusText: string, body: string): string {
  try {
    const parsed = JSON.parse(body) as { error?: unknown } | null;
    if (parsed && typeof parsed.error === "string" && parsed.error !== "") return parsed.error;
  } catch {
    // not JSON: the text itself
  }
  return body.trim() || `${status} ${statusText}`.trim();
}

// The API lives on the page's own origin, whatever scheme, host and port the
// server was reached on.
export function apiBase(location: Pick<Location, "origin">): string {
  return `${location.origin}/api`;
}

// 204 gives an empty object; a JSON content type is parsed as JSON; anything
// else is JSON when it parses, else the text itself.
async function readReply(route: string, response: Response): Promise<unknown> {
  if (response.status === 204) return {};
  const text = await response.text();
  const type = response.headers.get("Content-Type") ?? "";
  if (type.includes("application/json")) return parseJSON(route, text);
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

// "GET /api/vms" for a request of `path` (its query left out).
function routeOf(init: RequestInit, path: string): string {
  return `${(init.method ?? "GET").toUpperCase()} ${path.split("?")[0]}`;
}

// An empty body is null.
function parseJSON(route: string, text: string): unknown {
  if (text.trim() === "") return null;
  try {
    return JSON.parse(text);
  } catch {
    throw new ReplyError(route, "it is not JSON");
  }
}

export class ApiClient {
  readonly base: string;
  readonly host: string;
  private readonly origin: string;
  private readonly fetchImpl: Fetch;

  constructor(base: string, fetchImpl: Fetch = (input, init) => fetch(input, init), host: string = LOCAL_HOST) {
    this.base = base;
    this.host = host;
    this.origin = base.replace(/\/api$/, "");
    this.fetchImpl = fetchImpl;
  }

  // The path ("/api/…") on this client's host.
  path(path: string): string {
    return hostApiPath(this.host, path);
  }

  // `path` starts with "/api/"; the reply is left to the caller.
  async direct(path: string, init: RequestInit = {}): Promise<Response> {
    const response = await this.fetchImpl(this.origin + this.path(path), { credentials: "same-origin", ...init });
    if (!response.ok) {
      const body = await response.text();
      throw new ApiError(response.status, body, errorKeyText(response.status, response.statusText, body));
    }
    return response;
  }

  // A JSON reply of `direct` (null for an empty body), checked.
  async directJSON<T>(path: string, check: ReplyCheck<T>, init: RequestInit = {}): Promise<T> {
    const route = routeOf(init, path);
    const text = await (await this.direct(path, init)).text();
    return checkReply(route, parseJSON(route, text), check);
  }

  // `check` is the reply's shape; without one the reply is the caller's.
  async request<T>(path: string, init: RequestInit = {}, check?: ReplyCheck<T>): Promise<T> {
    const headers = new Headers(init.headers);
    headers.set("Content-Type", "application/json");
    const response = await this.fetchImpl(this.origin + this.path(`/api${path}`), {
      ...init,
      headers,
      credentials: "include",
      mode: "cors",
    });
    if (!response.ok) throw new ApiError(response.status, await response.text());
    const route = routeOf(init, `/api${path}`);
    const reply = await readReply(route, response);
    return check ? checkReply(route, reply, check) : (reply as T);
  }

  hostStatus(): Promise<HostStatus> {
    return this.request("/host/status", {}, replies.hostStatus);
  }
  hostResources(): Promise<HostResources> {
    return this.request("/host/resources", {}, replies.hostResources);
  }
  vms(): Promise<VMSummary[] | null> {
    return this.request("/vms", {}, replies.vms);
  }
  vm(uuid: string): Promise<VMDetailed> {
    return this.request(`/vms/${encodeURIComponent(uuid)}`, {}, replies.vm);
  }
  guestAgentStatus(uuid: string): Promise<GuestAgentStatus> {
    return this.request(`/vms/${encodeURIComponent(uuid)}/guest-agent/status`, {}, replies.guestAgentStatus);
  }
  storagePools(): Promise<StoragePool[] | null> {
    return this.request("/storage-pools", {}, replies.storagePools);
  }
  volumes(pool: string): Promise<Volume[] | null> {
    return this.request(`/storage-pools/${encodeURIComponent(pool)}/volumes`, {}, replies.volumes);
  }
  // The reply is 201 with no body.
  createVolume(pool: string, config: VolumeConfig): Promise<unknown> {
    return this.request(`/storage-pools/${encodeURIComponent(pool)}/volumes`, {
      method: "POST",
      body: JSON.stringify(config),
    });
  }
  networks(): Promise<Network[] | null> {
    return this.request("/networks", {}, replies.networks);
  }
  // The interfaces are read with `ip` on this machine: another host has none
  // to list (the server refuses the route there).
  systemInterfaces(): Promise<SystemInterface[] | null> {
    if (this.host !== LOCAL_HOST) return Promise.resolve([]);
    return this.request("/system-interfaces", {}, replies.systemInterfaces);
  }
  images(): Promise<LibraryImage[] | null> {
    return this.request("/images", {}, replies.images);
  }
  importImageFromPath(body: ImportRequest): Promise<LibraryImage> {
    return this.request("/images/import-from-path", { method: "POST", body: JSON.stringify(body) }, replies.image);
  }
  uploadImage(file: File): Promise<LibraryImage> {
    const form = new FormData();
    form.append("file", file);
    return this.request("/images/upload", { method: "POST", body: form }, replies.image);
  }
  downloadImage(body: DownloadRequest): Promise<LibraryImage> {
    return this.request("/images/download", { method: "POST", body: JSON.stringify(body) }, replies.image);
  }
  // The reply is 204 with no body.
  deleteImage(id: string): Promise<unknown> {
    return this.request(`/images/${encodeURIComponent(id)}`, { method: "DELETE" });
  }
}

const clients = new Map<string, ApiClient>();

// The host this page works on (see host_choice).
export function pageHost(): string {
  return hostOfChoice(pageHostChoice());
}

// The client of a host (a VM of the list of all hosts), by default the one
// this page works on; each is built on first use.
export function hostApi(host: string = pageHost()): ApiClient {
  let client = clients.get(host);
  if (!client) {
    client = new ApiClient(apiBase(window.location), undefined, host);
    clients.set(host, client);
  }
  return client;
}

// The client of this page's host.
export function api(): ApiClient {
  return hostApi();
}
