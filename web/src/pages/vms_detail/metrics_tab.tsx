import { useState } from "react";
import { useVMMetrics } from "../../api/metrics";
import type { MetricRange } from "../../lib/metric_series";
import { MetricPanel, type MetricChart } from "../../ui/metric_panel";

const CHARTS: MetricChart[] = [
  { title: "CPU", unit: "percent", testId: "chart-cpu", columns: [{ key: "cpuPercent", label: "CPU", color: "#3b6cf6" }] },
  { title: "Memory", unit: "bytes", testId: "chart-memory", columns: [{ key: "memoryBytes", label: "Memory", color: "#8b5cf6" }] },
  {
    title: "Disk",
    unit: "bytesPerSecond",
    testId: "chart-disk",
    columns: [
      { key: "diskReadBytesPerSecond", label: "Read", color: "#10b981" },
      { key: "diskWriteBytesPerSecond", label: "Write", color: "#f59e0b" },
    ],
  },
  {
    title: "Network",
    unit: "bytesPerSecond",
    testId: "chart-network",
    columns: [
      { key: "networkRxBytesPerSecond", label: "Received", color: "#0ea5e9" },
      { key: "networkTxBytesPerSecond", label: "Sent", color: "#ec4899" },
    ],
  },
];

// The VM's CPU, memory, disk and network history, refreshed every five seconds.
export function MetricsTab({ uuid }: { uuid: string }) {
  const [range, setRange] = useState<MetricRange>("5m");
  const metrics = useVMMetrics(uuid, range);
  return (
    <MetricPanel
      title="Metrics"
      range={range}
      onRange={setRange}
      metrics={metrics.data}
      error={metrics.error}
      charts={CHARTS}
      testId="vm-metrics"
    />
  );
}
