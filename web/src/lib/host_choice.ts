// Which host the pages work on. The header's choice ("All hosts" or one
// host's name) is kept in the browser's storage; a page opened with
// `?host=NAME` (a VM's pages, reached from the list of all hosts) works on
// that host whatever the choice. The pages of one host's resources work on
// "local" while "All hosts" is chosen.
export const ALL_HOSTS = "*";
export const LOCAL_HOST = "local";
export const HOST_KEY = "tovik-host";

// A registry name: 1 to 32 of a-z, 0-9 and "-".
export function isHostName(name: string): boolean {
  return /^[a-z0-9-]{1,32}$/.test(name);
}

// The host named by the page's address, if it names a valid one.
export function addressHost(search: string): string | null {
  const named = new URLSearchParams(search).get("host");
  return named !== null && isHostName(named) ? named : null;
}

// The stored choice: ALL_HOSTS or a host name; ALL_HOSTS when none is kept.
export function storedHostChoice(storage: Pick<Storage, "getItem"> = localStorage): string {
  try {
    const kept = storage.getItem(HOST_KEY);
    return kept !== null && (kept === ALL_HOSTS || isHostName(kept)) ? kept : ALL_HOSTS;
  } catch {
    return ALL_HOSTS;
  }
}

export function saveHostChoice(choice: string, storage: Pick<Storage, "setItem"> = localStorage): void {
  try {
    storage.setItem(HOST_KEY, choice);
  } catch {
    // storage refused (private mode): the choice holds for this page only
  }
}

// What the header shows as chosen on this page.
export function pageHostChoice(search: string = window.location.search, storage: Pick<Storage, "getItem"> = localStorage): string {
  return addressHost(search) ?? storedHostChoice(storage);
}

// The one host a page of one host's resources works on.
export function hostOfChoice(choice: string): string {
  return choice === ALL_HOSTS ? LOCAL_HOST : choice;
}

// Routes of the server as a whole, never of one host.
const SERVER_ROUTES = ["/api/hosts", "/api/fleet", "/api/tokens", "/api/passphrase", "/api/api-key", "/api/activity", "/api/jobs", "/api/health", "/api/openapi.json"];

function isServerRoute(path: string): boolean {
  return SERVER_ROUTES.some((route) => path === route || path.startsWith(`${route}/`) || path.startsWith(`${route}?`));
}

// The address of an API path ("/api/…") on `host`: the host's prefix
// ("/api/hosts/NAME/…"); "local" keeps the path as it is, and so do the
// server's own routes and paths that name their host already.
export function hostApiPath(host: string, path: string): string {
  if (host === LOCAL_HOST || !path.startsWith("/api/") || isServerRoute(path)) return path;
  return `/api/hosts/${encodeURIComponent(host)}${path.slice("/api".length)}`;
}

// A VM page's address for a VM of `host` ("/vms/detail?id=…" → "…&host=peer").
export function withHost(address: string, host: string | undefined): string {
  if (host === undefined || !isHostName(host)) return address;
  const [path, fragment] = address.split("#", 2);
  const joined = `${path}${path.includes("?") ? "&" : "?"}host=${encodeURIComponent(host)}`;
  return fragment === undefined ? joined : `${joined}#${fragment}`;
}

// The host a page's address names carries on to the addresses of VM pages
// (those with an "id=" query) that name none, so a VM's detail page links to
// the same VM's console and display.
export function carryHost(address: string, search: string): string {
  const host = addressHost(search);
  if (host === null) return address;
  const query = address.split("#", 1)[0].split("?", 2)[1];
  if (query === undefined) return address;
  const params = new URLSearchParams(query);
  if (!params.has("id") || params.has("host")) return address;
  return withHost(address, host);
}
