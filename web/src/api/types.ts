// The records the server sends and takes, by the names the pages use. Each is
// the schema of the server's OpenAPI document (generated/openapi.d.ts, made by
// scripts/generate-api-types.sh), so a changed route or field shows up here as
// a type error.
import type { components } from "./generated/openapi";

type Schemas = components["schemas"];

export type HealthCheck = Schemas["HealthCheck"];
export type HostStatus = Schemas["HostStatus"];
export type HostResources = Schemas["HostResources"];
export type HostSeries = Schemas["HostSeriesReply"];
// In the list of every host a record names its VM's host.
export type VMSummary = Schemas["VM_Summary"] & { host?: string };
export type VMDetailed = Schemas["VM_Detailed"];
export type VMSeries = Schemas["VMSeriesReply"];
export type Disk = Schemas["Disk"];
export type NIC = Schemas["NIC"];
export type Snapshot = Schemas["Snapshot"];
export type VMTemplate = Schemas["VMTemplate"];
export type VMFromTemplateReply = Schemas["VMFromTemplateReply"];
export type ConsoleStream = Schemas["ConsoleStreamReply"];
export type SerialConsole = Schemas["SerialConsoleReply"];
export type ActivityEvent = Schemas["ActivityEvent"];
export type StoragePool = Schemas["StoragePool"];
export type Volume = Schemas["Volume"];
export type Network = Schemas["Network"];
export type SystemInterface = Schemas["SystemInterface"];
export type LibraryImage = Schemas["Image"];
export type CatalogueImage = Schemas["RepositoryImage"];
export type GuestAgentStatus = Schemas["GuestAgentStatusReply"];
export type MessageReply = Schemas["MessageReply"];
export type DownloadStarted = Schemas["DownloadStartedReply"];
export type DownloadStatus = Schemas["DownloadStatusReply"];
// A move of a VM to another host, as GET /api/jobs/{id} and the "job" events give it.
export type MoveJob = Schemas["JobRecord"];
export type JobStarted = Schemas["JobStartedReply"];
// A named API token as GET /api/tokens lists it, and a new one with its secret.
export type NamedToken = Schemas["TokenReply"];
export type CreatedToken = Schemas["CreatedTokenReply"];

// Request bodies.
export type VMCreationConfig = Schemas["VMCreationConfig"];
export type CloudInitConfig = Schemas["CloudInitConfig"];
export type AttachDiskRequest = Schemas["AttachDiskRequest"];
export type AttachNetworkRequest = Schemas["AttachNetworkRequest"];
export type CreateSnapshotRequest = Schemas["CreateSnapshotRequest"];
export type FromTemplateRequest = Schemas["FromTemplateRequest"];
export type VolumeConfig = Schemas["VolumeConfig"];
export type VolumeUpdateRequest = Schemas["VolumeUpdateRequest"];
export type CreateNetworkRequest = Schemas["CreateNetworkRequest"];
export type BridgeRequest = Schemas["BridgeRequest"];
export type ImportRequest = Schemas["ImportRequest"];
export type DownloadRequest = Schemas["DownloadRequest"];
export type VMActionRequest = Schemas["VMActionRequest"];
export type MoveRequest = Schemas["MoveRequestBody"];

// One registered libvirt host as GET /api/hosts lists it.
export type HostEntry = Schemas["HostReply"] & {
  state: "up" | "down";
  cpu_cores?: number;
  total_memory_kb?: number;
  free_memory_kb?: number;
};
// A host of the list of every host that could not list its VMs.
export type DownHost = Schemas["FleetHostError"];

export type VMAction = "start" | "stop" | "reboot";
// The actions of the list's row menu: those, and switching the VM off at once.
export type PowerAction = VMAction | "force-stop";
