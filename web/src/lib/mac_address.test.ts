import { expect, test } from "vitest";
import { generateMAC, isMAC } from "./mac_address";

test("generated MACs carry the 52:54:00 prefix and two-digit lower-case bytes", () => {
  expect(generateMAC(() => new Uint8Array([0x0a, 0xff, 0x00]))).toBe("52:54:00:0a:ff:00");
  for (let i = 0; i < 50; i++) expect(generateMAC()).toMatch(/^52:54:00(:[0-9a-f]{2}){3}$/);
  expect(isMAC("52:54:00:AB:cd:01")).toBe(true);
  expect(isMAC("52:54:00:ab:cd")).toBe(false);
  expect(isMAC("52-54-00-ab-cd-01")).toBe(false);
});
