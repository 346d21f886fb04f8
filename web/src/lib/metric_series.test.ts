import { describe, expect, test } from "vitest";
import { axisMax, formatBytes, formatMetric, lastValue, legendText, toPlotData, withConstantColumn, type MetricColumns } from "./metric_series";

function columns(extra: Record<string, unknown>): MetricColumns {
  return { interval: 5, range: "5m", timestamps: [100, 105, 110], ...extra };
}

describe("toPlotData", () => {
  test("timestamps first, then the named columns in the order asked", () => {
    const metrics = columns({ diskReadBytesPerSecond: [1, 2, 3], diskWriteBytesPerSecond: [4, 5, 6], cpuPercent: [7, 8, 9] });
    expect(toPlotData(metrics, ["diskWriteBytesPerSecond", "diskReadBytesPerSecond"])).toEqual([
      [100, 105, 110],
      [4, 5, 6],
      [1, 2, 3],
    ]);
  });

  test("columns of unequal length are cut to the shortest", () => {
    expect(toPlotData(columns({ a: [1, 2], b: [1, 2, 3, 4] }), ["a", "b"])).toEqual([
      [100, 105],
      [1, 2],
      [1, 2],
    ]);
  });

  test("values that are not finite numbers become gaps; samples without a numeric time are left out", () => {
    // As a faulty reply might carry them.
    const metrics = { interval: 5, range: "1h", timestamps: [100, "x", 110, 115], a: [1, 2, null, "4"], b: [Number.NaN, 2, Infinity, 3] } as unknown as MetricColumns;
    expect(toPlotData(metrics, ["a", "b"])).toEqual([
      [100, 110, 115],
      [1, null, null],
      [null, null, 3],
    ]);
  });

  test("samples out of order are put in time order", () => {
    expect(toPlotData({ interval: 5, range: "5m", timestamps: [110, 100, 105], a: [3, 1, 2] }, ["a"])).toEqual([
      [100, 105, 110],
      [1, 2, 3],
    ]);
  });

  test.each([
    ["no answer yet", undefined],
    ["empty history", columns({ timestamps: [], a: [] })],
    ["a missing column", columns({})],
    ["a column that is not an array", columns({ a: 5 })],
  ])("%s gives empty series", (_name, metrics) => {
    expect(toPlotData(metrics as MetricColumns | undefined, ["a"])).toEqual([[], []]);
  });
});

describe("lastValue", () => {
  test.each([
    [[1, 2, 3], 3],
    [[1, 2, null], 2],
    [[], null],
    [undefined, null],
    [[null, Number.NaN], null],
  ])("%j → %j", (values, expected) => {
    expect(lastValue(columns({ cpuPercent: values }), "cpuPercent")).toBe(expected);
  });
});

describe("axis and legend texts", () => {
  test.each([
    [0, "0 B"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [10 * 1024 * 1024, "10 MB"],
    [1024 ** 3, "1 GB"],
    [2.25 * 1024 ** 4, "2.3 TB"],
    [1024 ** 5, "1024 TB"],
  ])("bytes %d → %s", (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });

  test.each([
    [0, "percent", "0%"],
    [3.14, "percent", "3.1%"],
    [42.6, "percent", "43%"],
    [100, "percent", "100%"],
    [2048, "bytes", "2 KB"],
    [1536, "bytesPerSecond", "1.5 KB/s"],
    [null, "percent", "–"],
    [Number.NaN, "bytes", "–"],
  ] as const)("%s as %s → %s", (value, unit, text) => {
    expect(formatMetric(value, unit)).toBe(text);
  });
});

describe("legendText", () => {
  test.each([
    [3 * 1024 ** 3, "bytes", "3.0 GB"],
    [4.44 * 1024 ** 3, "bytes", "4.4 GB"],
    [512, "bytes", "512 B"],
    [1536, "bytesPerSecond", "1.5 KB/s"],
    [12.5 * 1024 ** 2, "bytesPerSecond", "12.5 MB/s"],
    [42.6, "percent", "43%"],
    [null, "bytes", "–"],
  ] as const)("%s as %s → %s", (value, unit, text) => {
    expect(legendText(value, unit)).toBe(text);
  });
});

describe("axisMax", () => {
  test.each([
    [37, "percent", 100],
    [0, "bytes", 1024],
    [Number.NaN, "bytesPerSecond", 1024],
    [700, "bytes", 800],
    [1000, "bytes", 1024],
    [1500, "bytesPerSecond", 2048],
    [9.3 * 1024 ** 3, "bytes", 12 * 1024 ** 3],
    [19.6 * 1024 ** 3, "bytes", 20 * 1024 ** 3],
    [23.5 * 1024 ** 3, "bytes", 24 * 1024 ** 3],
    [30 * 1024 ** 3, "bytes", 32 * 1024 ** 3],
    [300 * 1024 ** 2, "bytes", 400 * 1024 ** 2],
  ] as const)("%d %s → %d", (max, unit, top) => {
    expect(axisMax(max, unit)).toBe(top);
  });
});

describe("withConstantColumn", () => {
  test("replaces the column with the figure at every timestamp, leaving the rest", () => {
    const total = 3 * 1024 ** 3;
    const metrics = columns({ memoryUsedBytes: [1, 2, 3], memoryTotalBytes: [24, 24, 24] });
    const drawn = withConstantColumn(metrics, "memoryTotalBytes", total);
    expect(drawn?.memoryTotalBytes).toEqual([total, total, total]);
    expect(drawn?.memoryUsedBytes).toEqual([1, 2, 3]);
    expect(metrics.memoryTotalBytes).toEqual([24, 24, 24]);
    expect(toPlotData(drawn, ["memoryTotalBytes"])[1]).toEqual([total, total, total]);
  });

  test("no history yet stays none", () => {
    expect(withConstantColumn(undefined, "memoryTotalBytes", 1)).toBeUndefined();
  });
});
