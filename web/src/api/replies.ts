// The shape of each record the server sends (see reply_check): the required
// keys of its generated type with their JSON types, declared once here.
import { nullableListOf, record, type ReplyCheck } from "./reply_check";
import type {
  ActivityEvent,
  CatalogueImage,
  ConsoleStream,
  CreatedToken,
  DownHost,
  DownloadStarted,
  DownloadStatus,
  GuestAgentStatus,
  HostResources,
  HostSeries,
  HostStatus,
  JobStarted,
  LibraryImage,
  MessageReply,
  MoveJob,
  NamedToken,
  Network,
  SerialConsole,
  Snapshot,
  StoragePool,
  SystemInterface,
  VMDetailed,
  VMFromTemplateReply,
  VMSeries,
  VMSummary,
  VMTemplate,
  Volume,
} from "./types";
import type { components } from "./generated/openapi";

type HostReply = components["schemas"]["HostReply"];

const vmSummary = {
  name: "string",
  uuid: "string",
  state: "string",
  memory_kb: "number",
  vcpus: "number",
  cpu_percent: "number",
  uptime_sec: "number",
  os_info: "string",
  ip_addresses: "array|null",
} as const;

const vmSummaryRecord = record<VMSummary>(vmSummary);
const hostRecord = record<HostReply>({
  name: "string",
  uri: "string",
  state: "string",
  version: "string",
  vms: "number",
  running: "number",
  error: "string",
});

const tokenShape = {
  name: "string",
  scope: "string",
  created: "string",
  expires: "string|null",
  lastUsed: "string|null",
} as const;

const imageRecord = record<LibraryImage>({
  id: "string",
  name: "string",
  pool: "string",
  path: "string",
  size_b: "number",
  type: "string",
});

export const replies = {
  hostStatus: record<HostStatus>({
    hostname: "string",
    hypervisor_version: "string",
    total_vms: "number",
    running_vms: "number",
    paused_vms: "number",
    shutoff_vms: "number",
    health_checks: "array",
  }),
  hostResources: record<HostResources>({
    total_memory_kb: "number",
    free_memory_kb: "number",
    cpu_cores: "number",
    storage_total_b: "number",
    storage_used_b: "number",
    active_interfaces: "number",
  }),
  hostSeries: record<HostSeries>({
    interval: "any",
    range: "string",
    timestamps: "array",
    cpuPercent: "array",
    memoryUsedBytes: "array",
    memoryTotalBytes: "array",
    host: "string",
  }),
  vmSeries: record<VMSeries>({
    interval: "any",
    range: "string",
    timestamps: "array",
    cpuPercent: "array",
    memoryBytes: "array",
    diskReadBytesPerSecond: "array",
    diskWriteBytesPerSecond: "array",
    networkRxBytesPerSecond: "array",
    networkTxBytesPerSecond: "array",
    host: "string",
  }),
  vms: nullableListOf(vmSummaryRecord),
  vm: record<VMDetailed>({
    ...vmSummary,
    max_memory_kb: "number",
    xml: "string",
    disks: "array|null",
    nics: "array|null",
    os: "string",
  }),
  guestAgentStatus: record<GuestAgentStatus>({ available: "boolean", vm_uuid: "string" }),
  storagePools: nullableListOf(
    record<StoragePool>({ name: "string", state: "string", capacity_b: "number", allocation_b: "number" }),
  ),
  volumes: nullableListOf(record<Volume>({ name: "string", path: "string", capacity_b: "number" })),
  networks: nullableListOf(
    record<Network>({ name: "string", uuid: "string", is_active: "boolean", is_persistent: "boolean", bridge: "string" }),
  ),
  systemInterfaces: nullableListOf(
    record<SystemInterface>({
      name: "string",
      type: "string",
      state: "string",
      ip_addresses: "array|null",
      mac_address: "string",
      mtu: "number",
      speed: "string",
      rx_bytes: "number",
      tx_bytes: "number",
      rx_packets: "number",
      tx_packets: "number",
    }),
  ),
  image: imageRecord,
  images: nullableListOf(imageRecord),
  catalogue: nullableListOf(
    record<CatalogueImage>({
      id: "string",
      name: "string",
      url: "string",
      size_gb: "number",
      type: "string",
      os: "string",
      version: "string",
      description: "string",
      architecture: "string",
      downloaded: "boolean",
    }),
  ),
  downloadStarted: record<DownloadStarted>({ imageId: "string", message: "string", status: "string" }),
  downloadStatus: record<DownloadStatus>({ downloaded: "boolean", downloading: "boolean", imageId: "string", path: "string" }),
  message: record<MessageReply>({ message: "string" }),
  activity: nullableListOf(
    record<ActivityEvent>({
      id: "string",
      timestamp: "number",
      action: "string",
      target: "string",
      status: "string",
      message: "string",
      actor: "string",
      source: "string",
    }),
  ),
  snapshots: nullableListOf(record<Snapshot>({ name: "string", state: "string", creation_ts: "number", description: "string" })),
  templates: nullableListOf(
    record<VMTemplate>({
      createdAt: "string",
      description: "string",
      diskSize: "number",
      id: "string",
      memory: "number",
      name: "string",
      sourceVM: "string",
      vcpus: "number",
    }),
  ),
  fromTemplate: record<VMFromTemplateReply>({ message: "string", name: "string", uuid: "string" }),
  consoleStream: record<ConsoleStream>({ websocket_path: "string" }),
  serialConsole: record<SerialConsole>({ token: "string", websocket_path: "string" }),
  hosts: nullableListOf(hostRecord),
  jobStarted: record<JobStarted>({ job: "string" }),
  moveJob: record<MoveJob>({
    id: "string",
    kind: "string",
    vm: "string",
    from: "string",
    to: "string",
    state: "string",
    phase: "string",
    bytesDone: "number",
    bytesTotal: "number",
    downtimeMs: "number|null",
    error: "string",
    startedAt: "number",
    endedAt: "number|null",
  }),
  tokens: nullableListOf(record<NamedToken>(tokenShape)),
  createdToken: record<CreatedToken>({ ...tokenShape, token: "string" }),
  // The list of every host's VMs: a VM (with "host"), or a host that is down.
  fleet: nullableListOf<VMSummary | DownHost>({
    problem: (value) =>
      typeof value === "object" && value !== null && "uuid" in value
        ? vmSummaryRecord.problem(value)
        : record<DownHost>({ host: "string", error: "string" }).problem(value),
  }),
} satisfies Record<string, ReplyCheck<unknown>>;
