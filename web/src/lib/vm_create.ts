// The VM creation form: its defaults, bounds, network choices and the record
// it sends to POST /api/vms.

import type { CloudInitConfig, VMCreationConfig } from "../api/types";

export type ImageSource = "cloud" | "iso";

export interface CreateForm {
  name: string;
  source: ImageSource;
  imageName: string;
  vcpus: string;
  memoryMB: string;
  diskSizeGB: string;
  pool: string;
  network: string;
  cloudInit: boolean;
  hostname: string;
  username: string;
  password: string;
  sshKeys: string;
  useDHCP: boolean;
  ipAddress: string;
  prefix: string;
  gateway: string;
  dnsText: string;
}

export const DEFAULT_FORM: CreateForm = {
  name: "",
  source: "cloud",
  imageName: "",
  vcpus: "2",
  memoryMB: "4096",
  diskSizeGB: "20",
  pool: "default",
  network: "default",
  cloudInit: true,
  hostname: "",
  username: "ubuntu",
  password: "",
  sshKeys: "",
  useDHCP: true,
  ipAddress: "",
  prefix: "24",
  gateway: "",
  dnsText: "8.8.8.8, 1.1.1.1",
};

export const VCPU_MIN = 1;
export const VCPU_MAX = 32;
export const MEMORY_MIN_MB = 512;
export const MEMORY_STEP_MB = 512;
export const DISK_MIN_GB = 10;

function integer(text: string): number | null {
  const value = Number.parseInt(text.trim(), 10);
  return Number.isFinite(value) ? value : null;
}

export function vcpuCount(text: string): number {
  const value = integer(text) ?? 2;
  return Math.min(VCPU_MAX, Math.max(VCPU_MIN, value));
}

// An unreadable entry counts as 2048.
export function memoryMB(text: string): number {
  return Math.max(MEMORY_MIN_MB, integer(text) ?? 2048);
}

// An unreadable entry counts as 50.
export function diskSizeGB(text: string): number {
  return Math.max(DISK_MIN_GB, integer(text) ?? 50);
}

export function splitDNS(text: string): string[] {
  return text
    .split(",")
    .map((entry) => entry.trim())
    .filter((entry) => entry !== "");
}

// Choosing the source: ISO clears the image and turns cloud-init off, cloud turns it on.
export function withSource(form: CreateForm, source: ImageSource): CreateForm {
  if (source === "iso") return { ...form, source, imageName: "", cloudInit: false };
  return { ...form, source, imageName: form.source === "cloud" ? form.imageName : "", cloudInit: true };
}

export function missingInformation(form: CreateForm): boolean {
  return form.name.trim() === "" || form.imageName === "";
}

// The record of POST /api/vms: the server's VMCreationConfig, every field
// given. Three keys keep the spelling the form has always sent (the server
// matches a key that differs only in case).
type Creation = Required<VMCreationConfig>;
type CloudInit = Required<CloudInitConfig>;
type CommonFields = Required<NonNullable<CloudInit["commonFields"]>>;
export type NetworkConfigRecord = Required<NonNullable<CommonFields["networkConfig"]>> & { dnsServers: string[] };
export type CommonFieldsRecord = Omit<CommonFields, "packages" | "networkConfig"> & { networkConfig: NetworkConfigRecord };
export interface CloudInitRecord {
  commonFields: CommonFieldsRecord;
  rawUserData: CloudInit["rawUserData"];
}

export interface CreationRecord extends Pick<Creation, "Name" | "MemoryMB" | "VCPUs" | "DiskPool" | "DiskSizeGB" | "NetworkName"> {
  imageName: Creation["ImageName"];
  imageType: "template" | "iso";
  enableCloudInit: Creation["EnableCloudInit"];
  cloudInit: CloudInitRecord | null;
  StartOnCreate: true;
}

export function cloudInitRecord(form: CreateForm): CloudInitRecord {
  const name = form.name.trim();
  return {
    commonFields: {
      hostname: form.hostname.trim() || name,
      username: form.username.trim(),
      password: form.password,
      sshKeys: form.sshKeys,
      networkConfig: {
        useDHCP: form.useDHCP,
        ipAddress: form.useDHCP ? "" : form.ipAddress.trim(),
        prefix: form.useDHCP ? 0 : Math.min(32, Math.max(0, integer(form.prefix) ?? 24)),
        gateway: form.useDHCP ? "" : form.gateway.trim(),
        dnsServers: form.useDHCP ? [] : splitDNS(form.dnsText),
      },
    },
    rawUserData: "",
  };
}

export function creationRecord(form: CreateForm): CreationRecord {
  return {
    Name: form.name.trim(),
    MemoryMB: memoryMB(form.memoryMB),
    VCPUs: vcpuCount(form.vcpus),
    DiskPool: form.pool,
    DiskSizeGB: diskSizeGB(form.diskSizeGB),
    imageName: form.imageName,
    imageType: form.source === "cloud" ? "template" : "iso",
    enableCloudInit: form.cloudInit,
    cloudInit: form.cloudInit ? cloudInitRecord(form) : null,
    StartOnCreate: true,
    NetworkName: form.network,
  };
}

export interface NetworkLike {
  name: string;
  is_active?: boolean;
}

export interface InterfaceLike {
  name: string;
  type: string;
  ip_addresses?: string[] | null;
  state?: string;
}

export interface NetworkChoice {
  value: string;
  label: string;
}

// libvirt networks first, then the host's bridge and physical interfaces.
export function networkChoices(networks: NetworkLike[], interfaces: InterfaceLike[]): NetworkChoice[] {
  const choices: NetworkChoice[] = networks.map((network) => ({
    value: network.name,
    label: `${network.name} (virtual network, ${network.is_active ? "active" : "inactive"})`,
  }));
  for (const entry of interfaces) {
    if (entry.type !== "bridge" && entry.type !== "physical") continue;
    const address = entry.ip_addresses && entry.ip_addresses.length > 0 ? `, ${entry.ip_addresses[0]}` : "";
    choices.push({ value: entry.name, label: `${entry.name} (${entry.type}${address})` });
  }
  return choices;
}
