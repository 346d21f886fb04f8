import { useMemo, useState } from "react";
import { useHostMetrics } from "../../api/metrics";
import { withConstantColumn, type MetricRange } from "../../lib/metric_series";
import { MetricPanel, type MetricChart } from "../../ui/metric_panel";

const CHARTS: MetricChart[] = [
  { title: "CPU", unit: "percent", testId: "host-chart-cpu", columns: [{ key: "cpuPercent", label: "CPU", color: "#3b6cf6" }] },
  {
    title: "Memory",
    unit: "bytes",
    testId: "host-chart-memory",
    columns: [
      { key: "memoryUsedBytes", label: "Used", color: "#8b5cf6" },
      { key: "memoryTotalBytes", label: "Total", color: "#94a3b8" },
    ],
  },
];

// The host's CPU and memory history, refreshed every five seconds. The memory
// chart's total is `memoryTotalBytes`, the host memory the page's cards show.
export function HostMetricsPanel({ memoryTotalBytes }: { memoryTotalBytes: number }) {
  const [range, setRange] = useState<MetricRange>("5m");
  const metrics = useHostMetrics(range);
  const data = useMemo(() => withConstantColumn(metrics.data, "memoryTotalBytes", memoryTotalBytes), [metrics.data, memoryTotalBytes]);
  return (
    <MetricPanel title="Host history" range={range} onRange={setRange} metrics={data} error={metrics.error} charts={CHARTS} testId="host-metrics" />
  );
}
