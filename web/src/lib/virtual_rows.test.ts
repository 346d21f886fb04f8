import { describe, expect, test } from "vitest";
import { rowWindow } from "./virtual_rows";

describe("rowWindow", () => {
  // 1000 rows of 50 px in an 800 px window, margin 20 rows.
  test.each([
    ["list at the top of the window", 0, { start: 0, end: 36, before: 0, after: 964 * 50 }],
    ["list starting below the fold", 1000, { start: 0, end: 20, before: 0, after: 980 * 50 }],
    ["scrolled into the middle", -25_000, { start: 480, end: 536, before: 480 * 50, after: 464 * 50 }],
    ["between two rows", -25_020, { start: 480, end: 537, before: 480 * 50, after: 463 * 50 }],
    ["scrolled to the end", -(1000 * 50 - 800), { start: 964, end: 1000, before: 964 * 50, after: 0 }],
    ["scrolled past the list", -60_000, { start: 1000, end: 1000, before: 1000 * 50, after: 0 }],
  ])("%s", (_, listTop, expected) => {
    expect(rowWindow(1000, 50, listTop, 800, 20)).toEqual(expected);
  });

  test("drawn rows and the space of the others always add up to the whole list", () => {
    for (const listTop of [300, 0, -1, -4_999, -20_000, -49_999]) {
      const window = rowWindow(1000, 50, listTop, 700, 10);
      expect(window.before + (window.end - window.start) * 50 + window.after).toBe(50_000);
      expect(window.start).toBeLessThanOrEqual(window.end);
    }
  });

  test("an empty list and an unmeasured row height", () => {
    expect(rowWindow(0, 50, 0, 800)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
    expect(rowWindow(10, 0, 0, 800, 0).end).toBe(10);
  });
});
