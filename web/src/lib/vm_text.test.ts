import { describe, expect, test } from "vitest";
import { cpuText, memoryText, memoryUsePercent, primaryAddress, sshCommand, uptimeText, vmUptimeText } from "./vm_text";

describe("VM texts", () => {
  test.each([
    [2097152, "2.0 GB"],
    [524288, "512 MB"],
    [1048576, "1.0 GB"],
    [1047552, "1023 MB"],
    [3670016, "3.5 GB"],
    [0, "0 MB"],
  ])("memory %i KiB is %s", (kib, text) => expect(memoryText(kib)).toBe(text));

  test.each([
    [0, "0m"],
    [59, "0m"],
    [125, "2m"],
    [3600, "1h 0m"],
    [3 * 3600 + 25 * 60, "3h 25m"],
    [86400 + 2 * 3600 + 3 * 60, "1d 2h 3m"],
  ])("uptime %i s is %s", (seconds, text) => expect(uptimeText(seconds)).toBe(text));

  test.each([
    ["Running", "1h 0m"],
    ["Paused", "1h 0m"],
    ["running", "1h 0m"],
    ["Shutoff", "—"],
    ["Crashed", "—"],
    ["Unknown", "—"],
  ])("a %s VM whose hypervisor reports an hour of uptime shows %s", (state, text) => expect(vmUptimeText({ state, uptime_sec: 3600 })).toBe(text));

  test("CPU with one decimal, 0 when absent", () => {
    expect(cpuText(12.345)).toBe("12.3%");
    expect(cpuText(undefined)).toBe("0.0%");
    expect(cpuText(Number.NaN)).toBe("0.0%");
  });

  test("primary address and SSH command", () => {
    expect(primaryAddress(["10.0.0.5", "10.0.0.6"])).toBe("10.0.0.5");
    expect(primaryAddress([])).toBe("N/A");
    expect(primaryAddress(null)).toBe("N/A");
    expect(sshCommand("10.0.0.5")).toBe("ssh ubuntu@10.0.0.5");
  });

  test("memory use is 0 without a maximum", () => {
    expect(memoryUsePercent(1024, 2048)).toBe(50);
    expect(memoryUsePercent(1024, 0)).toBe(0);
  });
});
