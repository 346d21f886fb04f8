import { describe, expect, it } from "vitest";
import { fragmentOfTab, tabFromFragment } from "./image_tabs";

describe("images tab from the fragment", () => {
  it.each([
    ["#repository", "repository"],
    ["repository", "repository"],
    ["#my-images", "my-images"],
    ["", "my-images"],
    ["#", "my-images"],
    ["#Repository", "my-images"],
    ["#other", "my-images"],
  ])("%j opens %s", (hash, tab) => expect(tabFromFragment(hash)).toBe(tab));

  it("each tab's fragment leads back to it", () => {
    for (const tab of ["my-images", "repository"] as const) expect(tabFromFragment(fragmentOfTab(tab))).toBe(tab);
  });
});
