// The rows of a long list to draw (lib/virtual_rows.ts), following the
// window's scroll position and size. `container` is the list's element (a
// <tbody> or <ul>); its drawn rows carry `data-virtual-row`, the first of which
// gives the row height. With `virtual` false every row is drawn.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { rowWindow, sameWindow, type RowWindow } from "../lib/virtual_rows";

// The height assumed until a drawn row is measured.
const FIRST_GUESS_PX = 56;

export function useRowWindow(container: RefObject<HTMLElement | null>, count: number, virtual: boolean): RowWindow {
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
    return () => {
      window.removeEventListener("scroll", follow);
      window.removeEventListener("resize", follow);
    };
  }, [virtual, container, count]);

  if (!virtual) return { start: 0, end: count, before: 0, after: 0 };
  const end = Math.min(range.end, count);
  const start = Math.min(range.start, end);
  return { start, end, before: range.before, after: Math.max(0, range.after) };
}
