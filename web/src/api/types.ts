// The JSON records the server sends, as the pages read them.

export interface HealthCheck {
  type: string;
  message: string;
}

export interface HostStatus {
  hostname: string;
  hypervisor_version: string;
  total_vms: number;
  running_vms: number;
  paused_vms: number;
  shutoff_vms: number;
  health_checks: HealthCheck[] | null;
}

export interface HostResources {
  total_memory_kb: number;
  free_memory_kb: number;
  cpu_cores: number;
  storage_total_b: number;
  storage_used_b: number;
  active_interfaces: number;
}

export interface VMSummary {
  name: string;
  uuid: string;
  state: string;
  memory_kb: number;
  vcpus: number;
  cpu_percent: number;
  uptime_sec: number;
  os_info: string;
  ip_addresses: string[] | null;
  host?: string; // in the list of all hosts: the VM's host
}

// One registered libvirt host as GET /api/hosts lists it.
export interface HostEntry {
  name: string;
  uri: string;
  state: "up" | "down";
  version: string;
  vms: number;
  running: number;
  error: string;
  cpu_cores?: number;
  total_memory_kb?: number;
  free_memory_kb?: number;
}

// A host of the list of all hosts that could not list its VMs.
export interface DownHost {
  host: string;
  error: string;
}

export interface ActivityEvent {
  id: string;
  timestamp: number;
  action: string;
  target: string;
  status: string;
  message: string;
  actor?: string; // "session", "api-key", "token:NAME"; "" outside a request
  source?: string; // the client's address
}

export type VMAction = "start" | "stop" | "reboot";
// The actions of the list's row menu: those, and switching the VM off at once.
export type PowerAction = VMAction | "force-stop";
