import { describe, expect, test } from "vitest";
import type { VMSummary } from "../api/types";
import { bulkSummary, countsSentence, filterVMs, progressSentence, sortVMs } from "./vm_list";

function vm(name: string, uuid: string, state: string, figures: Partial<VMSummary> = {}): VMSummary {
  return { name, uuid, state, memory_kb: 0, vcpus: 1, cpu_percent: 0, uptime_sec: 0, os_info: "", ip_addresses: null, ...figures };
}

const vms = [
  vm("web", "aaaa1111-0000-0000-0000-000000000001", "Running", { memory_kb: 2048, uptime_sec: 50, cpu_percent: 5 }),
  vm("DB", "bbbb2222-0000-0000-0000-000000000002", "Shutoff", { memory_kb: 4096 }),
  vm("cache", "cccc3333-0000-0000-0000-00000000abcd", "Paused", { memory_kb: 2048, uptime_sec: 10, cpu_percent: 1 }),
  vm("api", "dddd4444-0000-0000-0000-000000000004", "Running", { memory_kb: 1024, uptime_sec: 50, cpu_percent: 9 }),
];
const names = (list: VMSummary[]) => list.map((entry) => entry.name);

describe("VM list filters", () => {
  test.each([
    ["", "all", ["web", "DB", "cache", "api"]],
    ["db", "all", ["DB"]],
    ["ABCD", "all", ["cache"]],
    ["bbbb2222", "all", ["DB"]],
    ["", "Shutoff", ["DB"]],
    ["", "Running", ["web", "api"]],
    ["web", "Paused", []],
  ] as const)("search %j, state %s", (search, state, expected) => {
    expect(names(filterVMs(vms, search, state))).toEqual(expected);
  });
});

describe("VM list sorts", () => {
  test.each([
    ["name", "asc", ["api", "cache", "DB", "web"]],
    ["name", "desc", ["web", "DB", "cache", "api"]],
    ["state", "asc", ["cache", "web", "api", "DB"]],
    ["memory", "asc", ["api", "web", "cache", "DB"]],
    ["memory", "desc", ["DB", "web", "cache", "api"]],
    ["uptime", "desc", ["web", "api", "cache", "DB"]],
    ["cpu", "asc", ["DB", "cache", "web", "api"]],
  ] as const)("%s %s (ties keep their order)", (key, direction, expected) => {
    expect(names(sortVMs(vms, key, direction))).toEqual(expected);
  });
});

describe("bulk summary", () => {
  test("counts and names each failure", () => {
    expect(bulkSummary("started", [{ name: "a" }, { name: "b" }, { name: "c" }, { name: "d", error: "boom" }])).toBe(
      "3 VMs were started; 1 could not be: d: boom.",
    );
    expect(bulkSummary("stopped", [{ name: "a" }])).toBe("1 VM was stopped.");
    expect(bulkSummary("stopped", [{ name: "a", error: "x" }, { name: "b", error: "y" }])).toBe("No VM was stopped: a: x; b: y.");
  });

  test.each([
    [3, 3, 0, "Showing all 3 VMs; none is selected."],
    [1, 1, 1, "Showing the only VM; 1 is selected."],
    [2, 5, 2, "Showing 2 of 5 VMs; 2 are selected."],
    [0, 4, 0, "Showing 0 of 4 VMs; none is selected."],
  ])("counts %d of %d with %d selected", (listed, total, selected, sentence) => {
    expect(countsSentence(listed, total, selected)).toBe(sentence);
  });

  test("progress", () => {
    expect(progressSentence("Stopping", 1, 3)).toBe("Stopping 3 VMs: 1 of 3 done…");
  });
});
