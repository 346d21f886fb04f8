import { useMemo } from "react";
import { ApiError } from "../api/client";
import { METRIC_RANGES, toPlotData, type MetricColumns, type MetricRange, type MetricUnit } from "../lib/metric_series";
import { Card, CardHeader } from "./card";
import { cn } from "./cn";
import { TimeSeriesChart } from "./time_series_chart";

export interface MetricChart {
  title: string;
  unit: MetricUnit;
  testId: string;
  columns: Array<{ key: string; label: string; color: string }>;
}

const RANGE_TEXT: Record<MetricRange, { label: string; seconds: number; words: string }> = {
  "5m": { label: "5m", seconds: 300, words: "last 5 minutes" },
  "1h": { label: "1h", seconds: 3600, words: "last hour" },
};

export function RangeSwitch({ value, onChange }: { value: MetricRange; onChange: (range: MetricRange) => void }) {
  return (
    <div role="group" aria-label="Time range" className="bg-muted border-theme inline-flex shrink-0 gap-1 rounded-lg border p-1">
      {METRIC_RANGES.map((range) => (
        <button
          key={range}
          type="button"
          aria-pressed={range === value}
          title={`Show the ${RANGE_TEXT[range].words}`}
          onClick={() => onChange(range)}
          className={cn(
            "cursor-pointer rounded-md px-3 py-1 text-xs font-medium",
            range === value ? "bg-brand-600 text-white shadow-sm" : "text-[color:var(--text-muted)] hover:text-[color:var(--text)]",
          )}
        >
          {RANGE_TEXT[range].label}
        </button>
      ))}
    </div>
  );
}

function ChartFromColumns({ chart, metrics, windowSeconds }: { chart: MetricChart; metrics: MetricColumns | undefined; windowSeconds: number }) {
  const data = useMemo(() => toPlotData(metrics, chart.columns.map((column) => column.key)), [metrics, chart.columns]);
  const series = useMemo(() => chart.columns.map(({ label, color }) => ({ label, color })), [chart.columns]);
  return <TimeSeriesChart title={chart.title} data={data} series={series} unit={chart.unit} windowSeconds={windowSeconds} testId={chart.testId} />;
}

// A card of live metric charts over the chosen range, with what to show while
// the history loads or cannot be read.
export function MetricPanel({
  title,
  range,
  onRange,
  metrics,
  error,
  charts,
  testId,
}: {
  title: string;
  range: MetricRange;
  onRange: (range: MetricRange) => void;
  metrics: MetricColumns | undefined;
  error: unknown;
  charts: MetricChart[];
  testId: string;
}) {
  const words = RANGE_TEXT[range].words;
  const failure = error instanceof ApiError && error.status === 404 ? "No history is kept for this VM." : error ? "Metric history is unavailable right now." : null;
  return (
    <Card data-testid={testId}>
      <CardHeader
        title={title}
        description={`Sampled every ${metrics?.interval ?? 5} seconds, ${words}`}
        actions={<RangeSwitch value={range} onChange={onRange} />}
      />
      <div className="p-5">
        {failure && !metrics ? (
          <p className="text-muted text-sm" role="status" data-testid={`${testId}-error`}>
            {failure}
          </p>
        ) : (
          <div className="grid grid-cols-1 gap-6 lg:grid-cols-2">
            {charts.map((chart) => (
              <ChartFromColumns key={chart.testId} chart={chart} metrics={metrics} windowSeconds={RANGE_TEXT[range].seconds} />
            ))}
          </div>
        )}
      </div>
    </Card>
  );
}
