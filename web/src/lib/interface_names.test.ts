import { describe, expect, it } from "vitest";
import { defaultBridgeName, interfaceNameProblem } from "./interface_names";

describe("interface names", () => {
  it("a network named lab gets the bridge virbr-lab", () => expect(defaultBridgeName("lab")).toBe("virbr-lab"));

  it.each([
    ["br0", null],
    ["virbr-lab", null],
    ["abcdefghijklmno", null],
    ["abcdefghijklmnop", "At most 15 bytes"],
    ["virbr-tovik-test", "At most 15 bytes"],
    ["brücke-éééééé", "At most 15 bytes"],
    ["", "A name is required"],
    ["br 0", "No spaces, slashes or colons"],
    ["br/0", "No spaces, slashes or colons"],
    ["br:0", "No spaces, slashes or colons"],
    ["..", "Not a usable name"],
  ])("%j: %s", (name, problem) => expect(interfaceNameProblem(name)).toBe(problem));
});
