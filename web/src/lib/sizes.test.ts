import { describe, expect, it } from "vitest";
import { imageSize, minimumGrowGB, roundedGB, storageSize, trafficBits, trafficBytes, usedPercent } from "./sizes";

const GIB = 1024 ** 3;

describe("storage sizes", () => {
  it.each([
    [0, "0.0 GB"],
    [10 * GIB, "10.0 GB"],
    [1.25 * GIB, "1.3 GB"],
    [1023.9 * GIB, "1023.9 GB"],
    [1024 * GIB, "1.0 TB"],
    [2.5 * 1024 * GIB, "2.5 TB"],
  ])("%d bytes read %s", (bytes, text) => expect(storageSize(bytes)).toBe(text));

  it.each([
    [100 * GIB, 25 * GIB, "25.0"],
    [3 * GIB, 1 * GIB, "33.3"],
    [0, 5, "0.0"],
  ])("capacity %d with allocation %d is %s %% used", (capacity, allocation, text) =>
    expect(usedPercent(allocation, capacity)).toBe(text),
  );

  it("the edit dialog rounds the current size and grows from the size rounded up", () => {
    expect(roundedGB(10.4 * GIB)).toBe(10);
    expect(minimumGrowGB(10.4 * GIB)).toBe(11);
    expect(minimumGrowGB(10 * GIB)).toBe(10);
  });
});

describe("traffic", () => {
  it.each([
    [0, "0 B", "0 bps"],
    [1, "1 B", "8 bps"],
    [1023, "1023 B", "8.2 Kbps"],
    [1024, "1 KB", "8.2 Kbps"],
    [1536, "1.5 KB", "12.3 Kbps"],
    [125_000, "122.1 KB", "1 Mbps"],
    [5 * 1024 ** 2, "5 MB", "41.9 Mbps"],
    [3 * 1024 ** 3, "3 GB", "25.8 Gbps"],
    [2048 * 1024 ** 3, "2048 GB", "17592.2 Gbps"],
  ])("%d bytes read %s and %s", (bytes, text, bits) => {
    expect(trafficBytes(bytes)).toBe(text);
    expect(trafficBits(bytes)).toBe(bits);
  });
});

describe("image sizes", () => {
  it.each([
    [0, "0.0 B"],
    [512, "512.0 B"],
    [2048, "2.0 KB"],
    [3 * 1024 ** 2 + 17, "3.0 MB"],
    [2.2 * GIB, "2.2 GB"],
    [1.5 * 1024 * GIB, "1.5 TB"],
  ])("%d bytes read %s", (bytes, text) => expect(imageSize(bytes)).toBe(text));
});
