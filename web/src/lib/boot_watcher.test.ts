import { describe, expect, test } from "vitest";
import { BOOT_LOG_LINES, BootLog, firstReachableAddress, newWatchState, scanMessage } from "./boot_watcher";

describe("address rules", () => {
  test.each([
    ["inet 127.0.0.1 then 10.0.2.15", "10.0.2.15"],
    ["169.254.3.4 and 192.168.122.40", "192.168.122.40"],
    ["lease of 192.168.122.7 obtained", "192.168.122.7"],
    ["address 10.1.2.3.", "10.1.2.3"],
    ["only 127.0.0.1 and 169.254.1.1", null],
    ["version 1.2.3 no address", null],
    ["1.2.3.4.5 is not an address", null],
    // Network tables print masks, routes and multicast beside the address.
    ["|   lo   | True |   127.0.0.1    |   255.0.0.0   |  host  |", null],
    ["| 0 | 0.0.0.0 | 192.168.217.1 | 0.0.0.0 | ens3 | UG |", "192.168.217.1"],
    ["255.255.255.0 224.0.0.251 999.1.2.3 then 10.0.0.9", "10.0.0.9"],
  ])("%s", (text, expected) => expect(firstReachableAddress(text)).toBe(expected));

  test("the address is reported once and marks SSH ready", () => {
    const state = newWatchState();
    expect(scanMessage(state, "udhcpc: lease of 127.0.0.1")).toEqual([]);
    expect(scanMessage(state, "udhcpc: lease of 192.168.122.50 obtained")).toEqual(["ssh-ready", { address: "192.168.122.50" }]);
    expect(scanMessage(state, "inet 192.168.122.51")).toEqual([]);
    expect(state.address).toBe("192.168.122.50");
  });

  test("cloud-init and SSH messages", () => {
    const state = newWatchState();
    expect(scanMessage(state, "Cloud-init v. 23.1 finished at Mon")).toEqual(["cloud-init-finished"]);
    expect(scanMessage(state, "[  OK  ] Started ssh.service - OpenBSD Secure Shell server")).toEqual(["ssh-ready"]);
    expect(scanMessage(state, "ssh active")).toEqual([]);
  });
});

test("the log keeps the last 51 lines, notes included, partial lines joined", () => {
  const log = new BootLog();
  log.received("first ");
  log.received("line\r\nsecond\n");
  expect(log.text()).toEqual(["first line", "second"]);
  log.received("\x1b[32mgreen\x1b[0m half");
  log.note("connected");
  expect(log.text().slice(-2)).toEqual(["green half", "[watcher] connected"]);
  for (let i = 0; i < 100; i++) log.received(`line ${i}\n`);
  expect(log.text()).toHaveLength(BOOT_LOG_LINES);
  expect(log.text().at(-1)).toBe("line 99");
});

test("lines cut between messages are scanned whole, control sequences included", () => {
  const log = new BootLog();
  expect(log.received("ci-info: | ens3 | True | 192.168.2")).toEqual([]);
  expect(log.received("17.48 | 255.255.255.0 | global |\r\n| lo | 127.0.0.1 | 255.0.0.0 |\r\n")).toEqual([
    "ci-info: | ens3 | True | 192.168.217.48 | 255.255.255.0 | global |",
    "| lo | 127.0.0.1 | 255.0.0.0 |",
  ]);
  const state = newWatchState();
  const lines = [...log.received("[  OK  \x1b"), ...log.received("[0m] Started ssh.service\n")];
  expect(lines).toEqual(["[  OK  ] Started ssh.service"]);
  expect(lines.flatMap((line) => scanMessage(state, line))).toEqual(["ssh-ready"]);
  expect(log.text().at(-1)).toBe("[  OK  ] Started ssh.service");
});
