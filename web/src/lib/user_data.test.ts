// The cases shared with the server's generator (tests/golden/user_data_cases.json).
import { describe, expect, test } from "vitest";
import golden from "../../../tests/golden/user_data_cases.json";
import { generateUserData, yamlScalar, type UserDataConfig } from "./user_data";

interface GoldenCase {
  name: string;
  config: UserDataConfig;
  userData: string;
}

const cases = golden as GoldenCase[];

describe("user-data golden cases", () => {
  test("there are cases", () => expect(cases.length).toBeGreaterThanOrEqual(10));
  test.each(cases.map((entry) => [entry.name, entry] as const))("%s", (_name, entry) => {
    expect(generateUserData(entry.config)).toBe(entry.userData);
  });
});

test("no configuration, no document", () => {
  expect(generateUserData(null)).toBe("");
});

test.each([
  ["plain", "plain"],
  ["", ""],
  ["true", '"true"'],
  ["a\u2028b", '"a\\u2028b"'],
  ["\ud800x", '"\\ufffdx"'],
  ["emoji 😀", "emoji 😀"],
])("scalar %j", (text, expected) => expect(yamlScalar(text)).toBe(expected));
