// One query key per resource, shared by the frame and every page: two views
// of one resource share its cache and its request.
import type { QueryKey } from "@tanstack/react-query";

export const queryKeys = {
  hostStatus: ["host-status"],
  hostResources: ["host-resources"],
  vms: ["vms"],
  fleetVMs: ["vms", "fleet"],
  hosts: ["hosts"],
  vm: (uuid: string): QueryKey => ["vm", uuid],
  job: (id: string): QueryKey => ["job", id],
  snapshots: (uuid: string): QueryKey => ["snapshots", uuid],
  storagePools: ["storage-pools"],
  volumes: (pool: string | null): QueryKey => ["volumes", pool],
  allVolumes: ["volumes"],
  networks: ["networks"],
  systemInterfaces: ["system-interfaces"],
  images: ["images"],
  catalogue: ["image-repository"],
  activity: ["activity"],
  templates: ["vm-templates"],
  sshKey: ["ssh-key"],
} as const satisfies Record<string, QueryKey | ((...args: never[]) => QueryKey)>;
