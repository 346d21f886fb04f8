// Moving between pages: every page is its own HTML file, so an address
// without "." in its path gets ".html" before any query or fragment. A VM
// page's address keeps the host this page's address names (carryHost).
import { carryHost, withHost } from "./host_choice";

export function pageFile(given: string, search: string = typeof window === "undefined" ? "" : window.location.search): string {
  if (given.startsWith("#")) return given;
  const address = carryHost(given, search);
  const cut = address.search(/[?#]/);
  const path = cut < 0 ? address : address.slice(0, cut);
  const rest = cut < 0 ? "" : address.slice(cut);
  if (path === "/" || path === "" || path.includes(".")) return address;
  return `${path}.html${rest}`;
}

// Loads the page of an address; a fragment-only address only moves the fragment.
export function navigate(address: string, target: Pick<Location, "assign" | "hash"> = window.location): void {
  if (address.startsWith("#")) {
    target.hash = address;
    return;
  }
  target.assign(pageFile(address));
}

// The console of a VM opens in a window of its own; `host` names the VM's
// host when it is not the page's.
export function openConsoleWindow(uuid: string, open: typeof window.open = window.open.bind(window), host?: string): void {
  open(pageFile(withHost(`/vms/console?id=${encodeURIComponent(uuid)}`, host)), "_blank", "noopener");
}

// Whether a navigation entry is the current page: an exact match, or for
// entries other than "/" a path that begins with it.
export function isCurrentEntry(entry: string, pathname: string): boolean {
  const path = pathname.replace(/\.html$/, "").replace(/\/index$/, "/") || "/";
  if (path === entry) return true;
  return entry !== "/" && path.startsWith(entry);
}
