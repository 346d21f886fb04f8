// The rows of a long list to draw (lib/virtual_rows.ts), following the
// window's scroll position and size. `container` is the list's element (a
// <tbody> or <ul>); its drawn rows carry `data-virtual-row`, the first of which
// gives the row height. With `virtual` false every row is drawn.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { MARGIN_ROWS, rowWindow, sameWindow, type RowWindow } from "../lib/virtual_rows";

// The height assumed until a drawn row is measured.
const FIRST_GUESS_PX = 56;

export interface DrawnRows extends RowWindow {
  // Draws the rows around `index` at once: a row that takes the keyboard focus
  // has its neighbours in the document before the next Tab, whenever the
  // scroll it caused is answered.
  reveal: (index: number) => void;
}

export function useRowWindow(container: RefObject<HTMLElement | null>, count: number, virtual: boolean): DrawnRows {
  const rowHeight = useRef(FIRST_GUESS_PX);
  const [range, setRange] = useState<RowWindow>(() => rowWindow(count, FIRST_GUESS_PX, 0, window.innerHeight));

  useLayoutEffect(() => {
    if (!virtual) return;
    const follow = () => {
      const list = container.current;
      if (!list) return;
      const row = list.querySelector<HTMLElement>("[data-virtual-row]");
      const measured = row?.getBoundingClientRect().height ?? 0;
      if (measured > 0) rowHeight.current = measured;
      const next = rowWindow(count, rowHeight.current, list.getBoundingClientRect().top, window.innerHeight);
      setRange((current) => (sameWindow(current, next) ? current : next));
    };
    follow();
    window.addEventListener("scroll", follow, { passive: true });
    window.addEventListener("resize", follow);
    // Rows that change height (the web font arriving, a wider window) change the list's.
    const resized = typeof ResizeObserver === "function" ? new ResizeObserver(follow) : null;
    if (container.current) resized?.observe(container.current);
    return () => {
      window.removeEventListener("scroll", follow);
      window.removeEventListener("resize", follow);
      resized?.disconnect();
    };
  }, [virtual, container, count]);

  const reveal = (index: number) => {
    if (!virtual) return;
    const height = rowHeight.current;
    setRange((current) => {
      const start = Math.max(0, Math.min(current.start, index - MARGIN_ROWS));
      const end = Math.min(count, Math.max(current.end, index + MARGIN_ROWS + 1));
      const next = { start, end, before: start * height, after: (count - end) * height };
      return sameWindow(current, next) ? current : next;
    });
  };

  if (!virtual) return { start: 0, end: count, before: 0, after: 0, reveal };
  const end = Math.min(range.end, count);
  const start = Math.min(range.start, end);
  return { reveal, start, end, before: range.before, after: Math.max(0, range.after) };
}
