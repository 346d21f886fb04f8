// Moving between pages: every page is its own HTML file, so an address
// without "." in its path gets ".html" before any query or fragment.

export function pageFile(address: string): string {
  if (address.startsWith("#")) return address;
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

// The console of a VM opens in a window of its own.
export function openConsoleWindow(uuid: string, open: typeof window.open = window.open.bind(window)): void {
  open(pageFile(`/vms/console?id=${encodeURIComponent(uuid)}`), "_blank", "noopener");
}

// Whether a navigation entry is the current page: an exact match, or for
// entries other than "/" a path that begins with it.
export function isCurrentEntry(entry: string, pathname: string): boolean {
  const path = pathname.replace(/\.html$/, "").replace(/\/index$/, "/") || "/";
  if (path === entry) return true;
  return entry !== "/" && path.startsWith(entry);
}
