import { describe, expect, it } from "vitest";
import type { HostResources } from "../api/types";
import { computeAlerts } from "./alerts";

const GiB_KB = 1024 * 1024;

function resources(memoryUsedPercent: number, storageUsedPercent = 10, cores = 4): HostResources {
  return {
    total_memory_kb: 100 * GiB_KB,
    free_memory_kb: (100 - memoryUsedPercent) * GiB_KB,
    cpu_cores: cores,
    storage_total_b: 1000,
    storage_used_b: storageUsedPercent * 10,
    active_interfaces: 1,
  };
}

describe("computeAlerts", () => {
  it.each([
    [85, "warning"],
    [92, "error"],
    [80, undefined],
  ])("memory at %d%% gives %s", (used, level) => {
    const memory = computeAlerts([], resources(used)).find((alert) => alert.id === "memory");
    expect(memory?.level).toBe(level);
  });

  it("an alert's figure is the tiles' whole percent", () => {
    const almostFull = { ...resources(0), free_memory_kb: 0.001 * 100 * GiB_KB };
    expect(computeAlerts([], almostFull).find((alert) => alert.id === "memory")?.message).toBe("Memory usage is at 100%");
    expect(computeAlerts([], resources(85)).find((alert) => alert.id === "memory")?.message).toBe("Memory usage is at 85%");
  });

  it.each([
    [86, "warning"],
    [96, "error"],
    [85, undefined],
  ])("storage at %d%% gives %s", (used, level) => {
    const storage = computeAlerts([], resources(10, used)).find((alert) => alert.id === "storage");
    expect(storage?.level).toBe(level);
  });

  it.each([
    [99.9, ["memory", "cpu"]],
    [50, ["health-0", "cpu"]],
  ])("the overall state line shows only without a warning or error (memory at %d%%)", (used, ids) => {
    const alerts = computeAlerts([{ type: "info", message: "All systems nominal" }], resources(used));
    expect(alerts.map((alert) => alert.id)).toEqual(ids);
  });

  it("drops its own storage alert when a health check speaks of storage usage", () => {
    const checks = [{ type: "warning", message: "High Storage Usage on /var" }];
    const alerts = computeAlerts(checks, resources(10, 99));
    expect(alerts.map((alert) => alert.id)).toEqual(["health-0", "cpu"]);
  });

  it("sorts by priority, stable, and shows at most four", () => {
    const checks = [
      { type: "info", message: "libvirt connected" },
      { type: "warning", message: "w1" },
      { type: "error", message: "e1" },
      { type: "warning", message: "w2" },
    ];
    const alerts = computeAlerts(checks, resources(92, 96));
    expect(alerts.map((alert) => alert.id)).toEqual(["health-2", "memory", "storage", "health-1"]);
  });

  it("leaves out dismissed alerts before cutting to four", () => {
    const checks = [{ type: "error", message: "e1" }];
    const alerts = computeAlerts(checks, resources(92, 96), new Set(["health-0"]));
    expect(alerts.map((alert) => alert.id)).toEqual(["memory", "storage", "cpu"]);
  });

  it("gives the CPU information only with cores and nothing without records", () => {
    expect(computeAlerts([], resources(10, 10, 0))).toEqual([]);
    expect(computeAlerts(null, null)).toEqual([]);
    expect(computeAlerts([], resources(10))[0]).toMatchObject({ level: "info", priority: 4 });
  });
});
