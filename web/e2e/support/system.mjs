// The host's libvirt daemon as the system browser files use it: virsh
// against qemu:///system, and whether the daemon and a guest disk are there.
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";

export const URI = "qemu:///system";
export const TEST_CACHE = process.env.TOVIK_TEST_CACHE || "/var/cache/tovik-test";
export const TINY_GUEST_DISK = join(TEST_CACHE, "tiny-guest", "tiny-guest.qcow2");

// virsh's standard output; throws (with its standard error) when it fails.
export function virsh(...args) {
  return execFileSync("virsh", ["-q", "-c", URI, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
}

// virsh's standard output, or null when it fails.
export function tryVirsh(...args) {
  try {
    return virsh(...args);
  } catch {
    return null;
  }
}

// Why the file cannot run here (the guest disk at `disk` is missing, or the
// daemon does not answer), or null when it can. `missing` words the first.
export function systemReady(disk = TINY_GUEST_DISK, missing = `no tiny guest at ${disk}`) {
  if (!existsSync(disk)) return missing;
  if (tryVirsh("version") === null) return `${URI} does not answer`;
  return null;
}
