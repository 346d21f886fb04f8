import { describe, expect, it } from "vitest";
import { apiBase } from "./api";

describe("apiBase", () => {
  it.each([
    ["http://localhost:5550", "http://localhost:5550/api"],
    ["https://vm.example:8443", "https://vm.example:8443/api"],
    ["http://[::1]:5550", "http://[::1]:5550/api"],
  ])("follows the page origin %s", (origin, expected) => {
    expect(apiBase({ origin })).toBe(expected);
  });
});
