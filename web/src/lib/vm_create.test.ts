import { describe, expect, test } from "vitest";
import {
  DEFAULT_FORM,
  creationRecord,
  diskSizeGB,
  memoryMB,
  missingInformation,
  networkChoices,
  splitDNS,
  vcpuCount,
  withSource,
} from "./vm_create";

const filled = { ...DEFAULT_FORM, name: "web-1", imageName: "jammy.qcow2", pool: "images", network: "default" };

describe("creation record", () => {
  test("keys as sent, cloud-init on by default with DHCP", () => {
    const record = creationRecord(filled);
    expect(Object.keys(record)).toEqual([
      "Name",
      "MemoryMB",
      "VCPUs",
      "DiskPool",
      "DiskSizeGB",
      "imageName",
      "imageType",
      "enableCloudInit",
      "cloudInit",
      "StartOnCreate",
      "NetworkName",
    ]);
    expect(record).toMatchObject({ Name: "web-1", MemoryMB: 4096, VCPUs: 2, DiskSizeGB: 20, imageType: "template", StartOnCreate: true });
    expect(record.cloudInit).toEqual({
      commonFields: {
        hostname: "web-1",
        username: "ubuntu",
        password: "",
        sshKeys: "",
        networkConfig: { useDHCP: true, ipAddress: "", prefix: 0, gateway: "", dnsServers: [] },
      },
      rawUserData: "",
    });
  });

  test("cloud-init off sends null", () => {
    const record = creationRecord({ ...filled, cloudInit: false });
    expect(record.cloudInit).toBeNull();
    expect(record.enableCloudInit).toBe(false);
    expect(JSON.parse(JSON.stringify(record)).cloudInit).toBeNull();
  });

  test("static addressing splits and trims the DNS text", () => {
    const record = creationRecord({ ...filled, useDHCP: false, ipAddress: "10.0.0.5", gateway: "10.0.0.1", dnsText: "1.1.1.1, 8.8.8.8" });
    expect(record.cloudInit?.commonFields.networkConfig).toEqual({
      useDHCP: false,
      ipAddress: "10.0.0.5",
      prefix: 24,
      gateway: "10.0.0.1",
      dnsServers: ["1.1.1.1", "8.8.8.8"],
    });
    expect(splitDNS(" 9.9.9.9 ,, 1.0.0.1 ")).toEqual(["9.9.9.9", "1.0.0.1"]);
  });

  test("an entered host name wins over the VM name", () => {
    expect(creationRecord({ ...filled, hostname: "box" }).cloudInit?.commonFields.hostname).toBe("box");
  });

  test("ISO source clears the image and turns cloud-init off; cloud turns it on", () => {
    const iso = withSource(filled, "iso");
    expect(iso).toMatchObject({ source: "iso", imageName: "", cloudInit: false });
    expect(creationRecord({ ...iso, imageName: "debian.iso" }).imageType).toBe("iso");
    expect(withSource(iso, "cloud")).toMatchObject({ source: "cloud", cloudInit: true });
  });

  test("bounds and unreadable entries", () => {
    expect(memoryMB("abc")).toBe(2048);
    expect(memoryMB("100")).toBe(512);
    expect(diskSizeGB("")).toBe(50);
    expect(diskSizeGB("5")).toBe(10);
    expect(vcpuCount("64")).toBe(32);
    expect(vcpuCount("0")).toBe(1);
  });

  test("missing name or image", () => {
    expect(missingInformation(DEFAULT_FORM)).toBe(true);
    expect(missingInformation({ ...filled, name: "  " })).toBe(true);
    expect(missingInformation({ ...filled, imageName: "" })).toBe(true);
    expect(missingInformation(filled)).toBe(false);
  });
});

test("network choices: libvirt networks, then bridge and physical interfaces", () => {
  const choices = networkChoices(
    [
      { name: "default", is_active: true },
      { name: "isolated", is_active: false },
    ],
    [
      { name: "br0", type: "bridge", ip_addresses: ["192.168.1.2/24"] },
      { name: "lo", type: "loopback", ip_addresses: ["127.0.0.1/8"] },
      { name: "eth0", type: "physical", ip_addresses: null },
      { name: "veth1", type: "virtual" },
    ],
  );
  expect(choices.map((choice) => choice.value)).toEqual(["default", "isolated", "br0", "eth0"]);
  expect(choices[0].label).toContain("active");
  expect(choices[1].label).toContain("inactive");
  expect(choices[2].label).toContain("192.168.1.2/24");
});
