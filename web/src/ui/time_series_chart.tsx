import { useEffect, useRef, useState } from "react";
import uPlot from "uplot";
import "uplot/dist/uPlot.min.css";
import { formatMetric, type MetricUnit, type PlotData } from "../lib/metric_series";

export interface ChartSeries {
  label: string;
  color: string;
}

const HEIGHT = 180;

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

function options(width: number, series: ChartSeries[], unit: MetricUnit, windowSeconds: number): uPlot.Options {
  const colors = themeColors();
  const axis = { stroke: colors.text, grid: { stroke: colors.grid, width: 1 }, ticks: { stroke: colors.grid, width: 1 }, font: "11px sans-serif" };
  return {
    width,
    height: HEIGHT,
    // The window ends at the newest sample, so a few samples still show the whole range.
    scales: {
      x: { time: true, range: (_u, _min, max) => [max - windowSeconds, max] },
      y: { range: unit === "percent" ? [0, 100] : (_u, _min, max) => [0, max > 0 ? max * 1.15 : 1] },
    },
    axes: [axis, { ...axis, size: 72, values: (_u, splits) => splits.map((value) => formatMetric(value, unit)) }],
    series: [
      {},
      ...series.map((entry) => ({
        label: entry.label,
        stroke: entry.color,
        width: 2,
        fill: `${entry.color}22`,
        points: { show: false },
        value: (_u: uPlot, value: number | null) => formatMetric(value, unit),
      })),
    ],
    legend: { show: true },
    cursor: { drag: { x: false, y: false } },
  };
}

// A live line chart of one or more series over time; an empty state until
// the first sample. data-points carries the number of samples drawn.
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
  return (
    <figure className="min-w-0" data-testid={testId} data-points={points}>
      <figcaption className="mb-2 text-sm font-medium">{title}</figcaption>
      {points === 0 ? (
        <div
          className="border-theme text-muted flex items-center justify-center rounded-lg border border-dashed text-sm"
          style={{ height: HEIGHT }}
          data-testid={`${testId}-empty`}
        >
          No samples yet
        </div>
      ) : (
        <Plot title={title} data={data} series={series} unit={unit} windowSeconds={windowSeconds} />
      )}
    </figure>
  );
}

function Plot({ title, data, series, unit, windowSeconds }: { title: string; data: PlotData; series: ChartSeries[]; unit: MetricUnit; windowSeconds: number }) {
  const holder = useRef<HTMLDivElement>(null);
  const plot = useRef<uPlot | null>(null);
  const latest = useRef(data);
  latest.current = data;
  const theme = useThemeStamp();
  const seriesKey = series.map((entry) => `${entry.label}:${entry.color}`).join("|");

  useEffect(() => {
    const element = holder.current;
    if (!element) return;
    const made = new uPlot(options(Math.max(200, element.clientWidth), series, unit, windowSeconds), latest.current as uPlot.AlignedData, element);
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

  const last = series.map((entry, index) => `${entry.label} ${formatMetric(data[index + 1].at(-1), unit)}`).join(", ");
  return <div ref={holder} role="img" aria-label={`${title}: latest ${last}`} className="w-full overflow-hidden" />;
}
