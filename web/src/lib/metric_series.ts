// Metric history as the server answers it (columns: timestamps and one array
// per figure) turned into what the charts draw, and the axis texts.
export type MetricRange = "5m" | "1h";

import { SIZE_UNITS, largestUnit, sizeIn } from "./units";

export const METRIC_RANGES: readonly MetricRange[] = ["5m", "1h"];

export interface MetricColumns {
  interval: number;
  range: string;
  timestamps: number[];
  [column: string]: unknown;
}

// The columns with `key` holding `value` at every timestamp: a figure the page
// takes from elsewhere (the host memory of the cards) drawn beside the history.
export function withConstantColumn<Columns extends MetricColumns>(metrics: Columns | undefined, key: string, value: number): Columns | undefined {
  if (!metrics) return metrics;
  const times = Array.isArray(metrics.timestamps) ? metrics.timestamps : [];
  return { ...metrics, [key]: times.map(() => value) };
}

// uPlot's aligned data: x values (unix seconds), then one array per series.
export type PlotData = [number[], ...Array<Array<number | null>>];

function numbers(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

// The timestamps and the named columns, cut to the shortest of them, in time
// order; a value that is not a finite number becomes a gap (null). A sample
// whose timestamp is not a number is left out.
export function toPlotData(metrics: MetricColumns | undefined, columns: readonly string[]): PlotData {
  if (!metrics) return [[], ...columns.map(() => [])];
  const times = numbers(metrics.timestamps);
  const series = columns.map((name) => numbers(metrics[name]));
  const length = Math.min(times.length, ...series.map((column) => column.length));
  const rows: Array<{ time: number; values: Array<number | null> }> = [];
  for (let i = 0; i < length; i++) {
    const time = times[i];
    if (typeof time !== "number" || !Number.isFinite(time)) continue;
    rows.push({ time, values: series.map((column) => (typeof column[i] === "number" && Number.isFinite(column[i]) ? (column[i] as number) : null)) });
  }
  rows.sort((a, b) => a.time - b.time);
  return [rows.map((row) => row.time), ...columns.map((_, index) => rows.map((row) => row.values[index]))];
}

// The last finite value of a column, or null when it has none.
export function lastValue(metrics: MetricColumns | undefined, column: string): number | null {
  const values = numbers(metrics?.[column]);
  for (let i = values.length - 1; i >= 0; i--) {
    const value = values[i];
    if (typeof value === "number" && Number.isFinite(value)) return value;
  }
  return null;
}

export type MetricUnit = "percent" | "bytes" | "bytesPerSecond";

// 0 → "0 B", 1536 → "1.5 KB", 10485760 → "10 MB": one decimal below ten
// (the units of lib/units: GB = 1024³ bytes).
export function formatBytes(bytes: number): string {
  const unit = largestUnit(bytes);
  const value = Math.abs(bytes) / 1024 ** SIZE_UNITS.indexOf(unit);
  const text = unit === "B" || value >= 10 ? Math.round(value).toString() : value.toFixed(1).replace(/\.0$/, "");
  return `${bytes < 0 ? "-" : ""}${text} ${unit}`;
}

export function formatMetric(value: number | null | undefined, unit: MetricUnit): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return "–";
  switch (unit) {
    case "percent":
      return `${value >= 10 || value === 0 ? Math.round(value) : value.toFixed(1)}%`;
    case "bytes":
      return formatBytes(value);
    case "bytesPerSecond":
      return `${formatBytes(value)}/s`;
  }
}

// A figure as the legend and the chart's spoken text give it: sizes with one
// decimal in the largest fitting unit, as the cards beside the charts write
// them ("3.0 GB", not the axis' "3 GB"); percentages as on the axis.
export function legendText(value: number | null | undefined, unit: MetricUnit): string {
  if (value === null || value === undefined || !Number.isFinite(value) || unit === "percent") return formatMetric(value, unit);
  const size = largestUnit(value);
  const text = size === "B" ? `${Math.round(value)} B` : sizeIn(value, size, 1);
  return unit === "bytesPerSecond" ? `${text}/s` : text;
}

const BYTE_STEPS = [1, 2, 4, 8, 12, 16, 20, 24, 32, 40, 60, 80, 100, 200, 400, 600, 800, 1024];

// The top of a chart's y axis: 100 for percentages; for byte figures the
// smallest round value (1, 2, 4, 8, 12, 16, 20, 24, 32, 40 … of a binary unit) at or
// above the largest value, so the quarter lines fall on readable figures.
export function axisMax(max: number, unit: MetricUnit): number {
  if (unit === "percent") return 100;
  if (!Number.isFinite(max) || max <= 0) return 1024;
  let scale = 1;
  while (max / scale > 1024) scale *= 1024;
  const step = BYTE_STEPS.find((candidate) => candidate * scale >= max) ?? 1024;
  return step * scale;
}
