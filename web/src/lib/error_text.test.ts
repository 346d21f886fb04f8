import { describe, expect, it } from "vitest";
import { ApiError } from "../api/client";
import { serverErrorText } from "./error_text";

describe("server error text", () => {
  it.each([
    [new ApiError(500, '{"error":"Failed to import image"}\n'), "Failed to import image"],
    [new ApiError(500, "plain failure\n"), "plain failure"],
    [new ApiError(502, ""), "API request failed: 502 "],
    [new Error("Failed to fetch"), "Failed to fetch"],
    ["text", "text"],
  ])("%s reads %j", (error, text) => expect(serverErrorText(error)).toBe(text));
});
