// The API lives on the same origin as the page, whatever host and port the
// server was reached on.
export function apiBase(location: Pick<Location, "origin">): string {
  return `${location.origin}/api`;
}
