import { describe, expect, it } from "vitest";
import { bytesToGB, formatAge, formatUptime, formatVersion, kibToGB, percent, vmAddressText } from "./format";

describe("formatters", () => {
  it.each([
    [8 * 1024 * 1024, "8.0"],
    [1572864, "1.5"],
    [0, "0.0"],
  ])("KiB %d is %s GB", (kib, text) => expect(kibToGB(kib)).toBe(text));

  it.each([
    [100 * 1024 ** 3, "100"],
    [1.6 * 1024 ** 3, "2"],
  ])("bytes %d are %s GB", (bytes, text) => expect(bytesToGB(bytes)).toBe(text));

  it.each([
    [59, "0m"],
    [125, "2m"],
    [3600 + 300, "1h 5m"],
    [86400 * 2 + 3 * 3600 + 59, "2d 3h"],
  ])("uptime of %d s reads %s", (seconds, text) => expect(formatUptime(seconds)).toBe(text));

  const now = 1_700_000_000_000;
  it.each([
    [30, "Just now"],
    [5 * 60, "5m ago"],
    [90 * 60, "1h ago"],
    [26 * 3600, "1d ago"],
  ])("an event %d s old reads %s", (age, text) => expect(formatAge(now / 1000 - age, now)).toBe(text));

  it("percent guards a zero total", () => {
    expect(percent(5, 0)).toBe(0);
    expect(percent(1, 3)).toBe(33);
  });

  it("shows the first address or the shortened UUID", () => {
    expect(vmAddressText(["10.0.0.5", "10.0.0.6"], "x")).toBe("10.0.0.5");
    expect(vmAddressText(null, "6695eb01-f6a4-8304-79aa-97f2502e193f")).toBe("6695eb01...");
    expect(vmAddressText([], "6695eb01-f6a4")).toBe("6695eb01...");
  });
});

describe("formatVersion", () => {
  it.each([
    ["9000000", "9.0.0"],
    ["10002003", "10.2.3"],
    ["unknown", "unknown"],
    ["123", "123"],
  ])("%s reads %s", (version, text) => expect(formatVersion(version)).toBe(text));
});
