import { describe, expect, it } from "vitest";
import { exportContent, exportFileName } from "./analytics_export";

describe("analytics export", () => {
  const day = new Date(2025, 2, 4, 10, 30);

  it("is named after the day", () => {
    expect(exportFileName(day)).toBe("tovik-analytics-2025-03-04.json");
  });

  it("holds the keys in order, indented by two spaces", () => {
    const status = { hostname: "h", hypervisor_version: "9000000", total_vms: 3, running_vms: 1, paused_vms: 0, shutoff_vms: 2, health_checks: [] };
    const resources = { total_memory_kb: 10, free_memory_kb: 4, cpu_cores: 8, storage_total_b: 100, storage_used_b: 40, active_interfaces: 2 };
    const text = exportContent(day, status, resources);
    expect(text).toBe(
      JSON.stringify(
        {
          timestamp: day.toISOString(),
          timeRange: "24h",
          host: { hostname: "h", hypervisor: "9000000", total_vms: 3, running_vms: 1 },
          resources: { cpu_cores: 8, total_memory_kb: 10, free_memory_kb: 4, storage_total_b: 100, storage_used_b: 40 },
        },
        null,
        2,
      ),
    );
    expect(text.split("\n")[1]).toBe(`  "timestamp": "${day.toISOString()}",`);
  });
});
