import { describe, expect, it, vi } from "vitest";
import { isCurrentEntry, navigate, openConsoleWindow, pageFile } from "./navigation";

describe("pageFile", () => {
  it.each([
    ["/", "/"],
    ["/vms", "/vms.html"],
    ["/vms/detail?id=X", "/vms/detail.html?id=X"],
    ["/images#repository", "/images.html#repository"],
    ["/favicon.ico", "/favicon.ico"],
    ["/analytics.html", "/analytics.html"],
    ["#my-images", "#my-images"],
  ])("%s loads %s", (address, file) => expect(pageFile(address)).toBe(file));
});

describe("navigate", () => {
  it("loads the page file, or only moves the fragment", () => {
    const target = { assign: vi.fn(), hash: "" };
    navigate("/vms/detail?id=X", target);
    expect(target.assign).toHaveBeenCalledWith("/vms/detail.html?id=X");
    navigate("#repository", target);
    expect(target.hash).toBe("#repository");
    expect(target.assign).toHaveBeenCalledTimes(1);
  });

  it("opens the console in a new window", () => {
    const open = vi.fn();
    openConsoleWindow("abc", open);
    expect(open).toHaveBeenCalledWith("/vms/console.html?id=abc", "_blank", "noopener");
  });
});

describe("isCurrentEntry", () => {
  it.each([
    ["/", "/", true],
    ["/", "/index.html", true],
    ["/", "/vms.html", false],
    ["/vms", "/vms.html", true],
    ["/vms", "/vms/detail.html", true],
    ["/storage", "/settings.html", false],
  ])("entry %s on %s: %s", (entry, path, current) => expect(isCurrentEntry(entry, path)).toBe(current));
});
