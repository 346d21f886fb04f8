import { describe, expect, test } from "vitest";
import { DEFAULT_FORM, type CreateForm } from "./vm_create";
import { blockedReason, defaultPool, firstBadField, formErrors, maskedPassword, memoryWarning } from "./vm_create_rules";

const good: CreateForm = { ...DEFAULT_FORM, name: "web-1", imageName: "jammy.qcow2" };

describe("field rules", () => {
  test("a good form has no message", () => {
    expect(formErrors(good)).toEqual({});
    expect(blockedReason({})).toBe("");
  });

  test.each<[Partial<CreateForm>, string, string]>([
    [{ name: "" }, "name", "VM name is required."],
    [{ name: "a".repeat(65) }, "name", "VM name must be 64 characters or less."],
    [{ name: "bad name!" }, "name", "VM name can only contain letters, numbers, hyphens, and underscores."],
    [{ imageName: "" }, "imageName", "Choose an image."],
    [{ vcpus: "0" }, "vcpus", "VCPUs must be greater than 0."],
    [{ vcpus: "129" }, "vcpus", "VCPUs cannot exceed 128."],
    [{ vcpus: "64" }, "vcpus", "This form creates VMs of 1 to 32 vCPUs."],
    [{ vcpus: "two" }, "vcpus", "Enter a whole number of vCPUs."],
    [{ memoryMB: "0" }, "memoryMB", "Memory must be greater than 0 MB."],
    [{ memoryMB: "524289" }, "memoryMB", "Memory cannot exceed 512 GB."],
    [{ memoryMB: "256" }, "memoryMB", "At least 512 MB."],
    [{ memoryMB: "1000" }, "memoryMB", "Use a multiple of 512 MB (512 or 1024)."],
    [{ diskSizeGB: "5" }, "diskSizeGB", "At least 10 GB."],
    [{ diskSizeGB: "10001" }, "diskSizeGB", "Disk size cannot exceed 10 TB."],
    [{ pool: "p".repeat(51) }, "pool", "Disk pool name must be 50 characters or less."],
    [{ network: "n".repeat(51) }, "network", "Network name must be 50 characters or less."],
    [{ hostname: "web_1" }, "hostname", "Hostname can only contain letters, numbers, dots, and hyphens."],
    [{ name: "web_1" }, "hostname", "The VM name serves as host name: Hostname can only contain letters, numbers, dots, and hyphens."],
    [{ hostname: "h".repeat(65) }, "hostname", "Hostname must be 64 characters or less."],
    [{ username: "u".repeat(33) }, "username", "Username must be 32 characters or less."],
    [{ username: "bad user" }, "username", "Username can only contain letters, numbers, hyphens, and underscores."],
    [{ password: "two\nlines" }, "password", "Password cannot contain line breaks."],
  ])("%j gives the %s message", (patch, field, message) => {
    expect(formErrors({ ...good, ...patch })).toEqual({ [field]: message });
  });

  test("cloud-init fields are not checked while cloud-init is off", () => {
    expect(formErrors({ ...good, cloudInit: false, name: "web_1", username: "bad user" })).toEqual({});
  });

  test("a name of 64 bytes passes; one of multi-byte letters counts bytes", () => {
    expect(formErrors({ ...good, name: "a".repeat(64) })).toEqual({});
    expect(formErrors({ ...good, name: "é".repeat(33) }).name).toBe("VM name must be 64 characters or less.");
  });

  test("the first bad field in page order and the reason on the button", () => {
    const errors = formErrors({ ...DEFAULT_FORM, memoryMB: "1000" });
    expect(firstBadField(errors)).toBe("name");
    expect(blockedReason(errors)).toBe("Create is not possible yet: 3 fields need attention: VM name, Image and Memory.");
    expect(blockedReason({ vcpus: "x" })).toBe("Create is not possible yet: check vCPUs.");
  });
});

describe("memory warning, default pool, masked password", () => {
  test.each([
    ["4096", 3 * 1024 * 1024, "More than the host's free memory (3.0 GB free): the VM may fail to start or slow the host down."],
    ["2048", 3 * 1024 * 1024, ""],
    ["3072", 3 * 1024 * 1024, ""],
    ["4096", undefined, ""],
  ])("%s MB with %s KiB free", (memory, free, warning) => {
    expect(memoryWarning(memory, free)).toBe(warning);
  });

  test("the first pool that is not the image library", () => {
    expect(defaultPool([{ name: "tovik-image-library" }, { name: "default" }, { name: "fast" }])).toBe("default");
    expect(defaultPool([{ name: "tovik-image-library" }])).toBe("tovik-image-library");
    expect(defaultPool([])).toBeUndefined();
  });

  test("one dot per character", () => {
    expect(maskedPassword("s3cr€t")).toBe("••••••");
    expect(maskedPassword("")).toBe("");
  });
});
