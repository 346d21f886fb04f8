import { useEffect, useLayoutEffect, useRef, useState } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { axisMax, formatMetric, legendText, type MetricUnit, type PlotData } from "../lib/metric_series";

export interface ChartSeries {
  label: string;
  color: string;
}

const HEIGHT = 180;
const QUARTERS = [0, 0.25, 0.5, 0.75, 1];

function themeColors() {
  const style = getComputedStyle(document.documentElement);
  return {
    text: style.getPropertyValue("--text-muted").trim() || "#5b6475",
    grid: style.getPropertyValue("--border").trim() || "#e3e7ee",
  };
}

// Changes whenever the page switches between the light and dark themes.
function useThemeStamp(): string {
  const [stamp, setStamp] = useState(() => document.documentElement.className);
  useEffect(() => {
    const observer = new MutationObserver(() => setStamp(document.documentElement.className));
    observer.observe(document.documentElement, { attributes: true, attributeFilter: ["class"] });
    return () => observer.disconnect();
  }, []);
  return stamp;
}

function options(width: number, series: ChartSeries[], unit: MetricUnit, windowSeconds: number, onCursor: (index: number | null) => void): uPlot.Options {
  const colors = themeColors();
  const axis = { stroke: colors.text, grid: { stroke: colors.grid, width: 1 }, ticks: { stroke: colors.grid, width: 1 }, font: "11px sans-serif" };
  return {
    width,
    height: HEIGHT,
    // The window ends at the newest sample, so a few samples still show the whole range.
    scales: {
      x: { time: true, range: (_u, _min, max) => [max - windowSeconds, max] },
      y: { range: (_u, _min, max) => [0, axisMax(max, unit)] },
    },
    axes: [
      { ...axis, space: 44, values: (_u, splits) => splits.map(clockText) },
      {
        ...axis,
        size: 64,
        splits: (u) => QUARTERS.map((part) => part * (u.scales.y.max ?? 0)),
        values: (_u, splits) => splits.map((value) => formatMetric(value, unit)),
      },
    ],
    series: [
      {},
      ...series.map((entry) => ({ label: entry.label, stroke: entry.color, width: 2, fill: `${entry.color}22`, points: { show: false } })),
    ],
    legend: { show: false },
    cursor: { drag: { x: false, y: false } },
    hooks: { setCursor: [(u) => onCursor(u.cursor.idx ?? null)] },
  };
}

// "18:05": the x axis' tick labels, short enough for a phone's width.
function clockText(seconds: number): string {
  const time = new Date(seconds * 1000);
  return `${String(time.getHours()).padStart(2, "0")}:${String(time.getMinutes()).padStart(2, "0")}`;
}

function timeText(seconds: number): string {
  return new Date(seconds * 1000).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit", second: "2-digit" });
}

// A live line chart of one or more series over time, its legend giving the
// newest values (or those under the pointer); an empty state until the first
// sample. data-points carries the number of samples drawn.
export function TimeSeriesChart({
  title,
  data,
  series,
  unit,
  windowSeconds,
  testId,
}: {
  title: string;
  data: PlotData;
  series: ChartSeries[];
  unit: MetricUnit;
  windowSeconds: number;
  testId: string;
}) {
  const points = data[0].length;
  const [hovered, setHovered] = useState<number | null>(null);
  const index = hovered !== null && hovered < points ? hovered : points - 1;
  return (
    <figure className="min-w-0" data-testid={testId} data-points={points}>
      <figcaption className="mb-2 flex flex-wrap items-baseline justify-between gap-x-4 gap-y-1">
        <span className="text-sm font-medium">{title}</span>
        {points > 0 && (
          <span className="text-muted flex flex-wrap gap-x-3 text-xs tabular-nums" data-testid={`${testId}-legend`}>
            {hovered !== null && index >= 0 && <span>{timeText(data[0][index])}</span>}
            {series.map((entry, column) => (
              <span key={entry.label} className="inline-flex items-center gap-1.5">
                <span aria-hidden="true" className="h-2 w-2 rounded-sm" style={{ background: entry.color }} />
                {entry.label} <span className="font-medium text-[color:var(--text)]">{legendText(data[column + 1][index], unit)}</span>
              </span>
            ))}
          </span>
        )}
      </figcaption>
      {points === 0 ? (
        <div
          className="border-theme text-muted flex items-center justify-center rounded-lg border border-dashed text-sm"
          style={{ height: HEIGHT }}
          data-testid={`${testId}-empty`}
        >
          No samples yet
        </div>
      ) : (
        <Plot title={title} data={data} series={series} unit={unit} windowSeconds={windowSeconds} onCursor={setHovered} />
      )}
    </figure>
  );
}

function Plot({
  title,
  data,
  series,
  unit,
  windowSeconds,
  onCursor,
}: {
  title: string;
  data: PlotData;
  series: ChartSeries[];
  unit: MetricUnit;
  windowSeconds: number;
  onCursor: (index: number | null) => void;
}) {
  const holder = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const latest = useRef(data);
  const cursor = useRef(onCursor);
  useLayoutEffect(() => {
    latest.current = data;
    cursor.current = onCursor;
  });
  const theme = useThemeStamp();
  const seriesKey = series.map((entry) => `${entry.label}:${entry.color}`).join("|");

  useEffect(() => {
    const element = holder.current;
    if (!element) return;
    const made = new uPlot(
      options(Math.max(200, element.clientWidth), series, unit, windowSeconds, (index) => cursor.current(index)),
      latest.current as uPlot.AlignedData,
      element,
    );
    plot.current = made;
    const resize = new ResizeObserver(() => {
      const width = Math.max(200, element.clientWidth);
      if (width !== made.width) made.setSize({ width, height: HEIGHT });
    });
    resize.observe(element);
    return () => {
      resize.disconnect();
      made.destroy();
      plot.current = null;
    };
    // series is compared by its labels and colours
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [seriesKey, unit, windowSeconds, theme]);

  useEffect(() => {
    plot.current?.setData(data as uPlot.AlignedData);
  }, [data]);

  const last = series.map((entry, index) => `${entry.label} ${legendText(data[index + 1].at(-1), unit)}`).join(", ");
  return <div ref={holder} role="img" aria-label={`${title} chart, newest: ${last}`} className="w-full overflow-hidden" />;
}
