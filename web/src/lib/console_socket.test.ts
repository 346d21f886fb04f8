import { expect, test } from "vitest";
import { closeLines, consoleDetailsFailure, consoleSocketURL } from "./console_socket";

test("ws on HTTP, wss on HTTPS, the token escaped in the query", () => {
  expect(consoleSocketURL({ protocol: "http:", host: "h:8080" }, "/api/vms/u/serial-console/ws", "a+b")).toBe(
    "ws://h:8080/api/vms/u/serial-console/ws?token=a%2Bb",
  );
  expect(consoleSocketURL({ protocol: "https:", host: "h" }, "/p", "t")).toBe("wss://h/p?token=t");
});

test("close lines: none extra for 1000, reason or fallback with code, hint for 1006", () => {
  expect(closeLines(1000, "")).toHaveLength(1);
  expect(closeLines(1011, "oops")[1]).toContain("oops (code 1011)");
  const abnormal = closeLines(1006, "");
  expect(abnormal[1]).toContain("Connection failed (code 1006)");
  expect(abnormal[2]).toContain("authentication");
  expect(consoleDetailsFailure(401, "unauthorised")).toBe("Failed to get console details: 401 - unauthorised");
});
