import { describe, expect, it } from "vitest";
import { filterImages } from "./image_filter";

const images = [
  { name: "debian-12.qcow2", type: "template" },
  { name: "Ubuntu-Server.iso", type: "iso" },
  { name: "alpine.img", type: "template", os: "Alpine Linux" },
];

describe("library filter", () => {
  it.each([
    ["", "all", ["debian-12.qcow2", "Ubuntu-Server.iso", "alpine.img"]],
    ["UBUNTU", "all", ["Ubuntu-Server.iso"]],
    ["linux", "all", ["alpine.img"]],
    ["", "iso", ["Ubuntu-Server.iso"]],
    ["", "template", ["debian-12.qcow2", "alpine.img"]],
    ["debian", "iso", []],
    ["  qcow2 ", "template", ["debian-12.qcow2"]],
  ] as const)("search %j with type %s", (search, type, names) =>
    expect(filterImages(images, search, type).map((image) => image.name)).toEqual(names),
  );
});
