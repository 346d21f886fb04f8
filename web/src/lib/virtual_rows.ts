// Which rows of a long list are drawn: those in the window plus a margin on
// each side; the rest are stood in for by empty space of their height, so the
// scroll bar and the page length stay those of the whole list.

// Hosts with up to this many VMs get their lists drawn whole.
export const VIRTUALISE_ABOVE = 200;
// Rows drawn beyond each edge of the window.
export const MARGIN_ROWS = 20;

export interface RowWindow {
  start: number; // first drawn row
  end: number; // one past the last drawn row
  before: number; // pixels of the rows above `start`
  after: number; // pixels of the rows from `end` on
}

// `listTop`: the list's top edge relative to the window's top (negative once
// scrolled past); `viewport`: the window's height; rows of `rowHeight` pixels.
export function rowWindow(count: number, rowHeight: number, listTop: number, viewport: number, margin = MARGIN_ROWS): RowWindow {
  if (count <= 0) return { start: 0, end: 0, before: 0, after: 0 };
  const height = rowHeight > 0 ? rowHeight : 1;
  const firstSeen = Math.floor(Math.max(0, -listTop) / height);
  const lastSeen = Math.ceil(Math.max(0, viewport - listTop) / height);
  const start = Math.min(count, Math.max(0, firstSeen - margin));
  const end = Math.max(start, Math.min(count, lastSeen + margin));
  return { start, end, before: start * height, after: (count - end) * height };
}

export function sameWindow(a: RowWindow, b: RowWindow): boolean {
  return a.start === b.start && a.end === b.end && a.before === b.before && a.after === b.after;
}
