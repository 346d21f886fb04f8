import { describe, expect, it } from "vitest";
import { ApiError } from "../api/client";
import { failureCause, failureDetails, failureSentence, hypervisorMessage, serverErrorText } from "./error_text";

const duplicate =
  "failed to create network: virError(Code=9, Domain=19, Message='operation failed: network 'uxnet' already exists with uuid 1b0e')";

describe("server error text", () => {
  it.each([
    [new ApiError(500, '{"error":"Failed to import image"}\n'), "Failed to import image"],
    [new ApiError(500, "plain failure\n"), "plain failure"],
    [new ApiError(502, ""), "API request failed: 502 "],
    [new Error("Failed to fetch"), "Failed to fetch"],
    ["text", "text"],
  ])("%s reads %j", (error, text) => expect(serverErrorText(error)).toBe(text));
});

describe("failure cause", () => {
  it.each([
    [duplicate, "operation failed: network 'uxnet' already exists with uuid 1b0e"],
    ["virError(Code=42, Domain=12, Message='Domain not found')", "Domain not found"],
    ["virError(Code=-1, Domain=0, Message='multi\nline')", "multi\nline"],
    ["no record here", "no record here"],
    ["virError(Code=x)", "virError(Code=x)"],
  ])("hypervisor message of %j", (text, expected) => expect(hypervisorMessage(text)).toBe(expected));

  it("reads the error key of either call style, without the record", () => {
    const shared = new ApiError(500, JSON.stringify({ error: duplicate }));
    const direct = new ApiError(500, JSON.stringify({ error: duplicate }), duplicate);
    for (const error of [shared, direct]) {
      expect(failureCause(error)).toBe("operation failed: network 'uxnet' already exists with uuid 1b0e");
      expect(failureDetails(error)).toContain("virError(Code=9, Domain=19");
    }
    expect(failureCause(new ApiError(500, "", "500 Internal Server Error"))).toBe("500 Internal Server Error");
  });
});

describe("failure sentence", () => {
  it.each([
    [new ApiError(404, '{"error": "VM not found"}'), "VM not found. It may have been deleted, or the address is wrong."],
    [new ApiError(500, "boom"), "The server could not answer: Boom."],
    [new ApiError(401, "Unauthorized"), "Your session has ended: log in again to go on."],
    [new ApiError(503, '{"error":"hypervisor unavailable"}'), "The hypervisor cannot be reached right now. The server reconnects by itself; try again in a moment."],
    [new TypeError("Failed to fetch"), "The server could not be reached. Check that it is running, then try again."],
    [new Error("No VM was named"), "No VM was named."],
  ])("%s", (error, sentence) => expect(failureSentence(error)).toBe(sentence));
});
