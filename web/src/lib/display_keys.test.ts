import { describe, expect, it } from "vitest";
import { keysymsOfText, screenshotURL } from "./display_keys";

describe("keysymsOfText", () => {
  it.each([
    ["ls -l", [0x6c, 0x73, 0x20, 0x2d, 0x6c]],
    ["A~", [0x41, 0x7e]],
    ["a\nb", [0x61, 0xff0d, 0x62]],
    ["a\r\nb", [0x61, 0xff0d, 0x62]],
    ["\t", [0xff09]],
    ["é", [0xe9]],
    ["€", [0x010020ac]],
    ["😀", [0x0101f600]],
    ["a\x00\x07b", [0x61, 0x62]],
    ["", []],
  ])("%j", (text, keysyms) => {
    expect(keysymsOfText(text)).toEqual(keysyms);
  });
});

describe("screenshotURL", () => {
  it("escapes the id and carries width and stamp", () => {
    expect(screenshotURL("a/b", 320, 7)).toBe("/api/vms/a%2Fb/screenshot?width=320&t=7");
  });
});
