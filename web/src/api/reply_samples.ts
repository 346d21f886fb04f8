// Records that fit their shapes (replies.ts), for tests that stand in for
// the server.
import type { HostResources, HostStatus, LibraryImage, VMDetailed } from "./types";

const hostStatus = {
  hostname: "lab",
  hypervisor_version: "QEMU 7.2.0",
  total_vms: 1,
  running_vms: 1,
  paused_vms: 0,
  shutoff_vms: 0,
  health_checks: [],
} satisfies HostStatus;

const hostResources = {
  total_memory_kb: 3145728,
  free_memory_kb: 6144,
  cpu_cores: 16,
  storage_total_b: 0,
  storage_used_b: 0,
  active_interfaces: 1,
} satisfies HostResources;

const vm = {
  name: "test",
  uuid: "u-1",
  state: "running",
  memory_kb: 8388608,
  vcpus: 2,
  cpu_percent: 0,
  uptime_sec: 60,
  os_info: "",
  ip_addresses: null,
  max_memory_kb: 8388608,
  xml: "<domain/>",
  disks: null,
  nics: null,
  os: "hvm",
} satisfies VMDetailed;

const image = {
  id: "jammy.qcow2",
  name: "jammy.qcow2",
  pool: "tovik-image-library",
  path: "/var/lib/tovik/images/jammy.qcow2",
  size_b: 1,
  type: "template",
} satisfies LibraryImage;

export const samples = { hostStatus, hostResources, vm, image };
