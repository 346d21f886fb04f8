// The creation form's checks, field by field: the rules the server applies to
// POST /api/vms (its own messages) and the form's own bounds, so a value is
// never changed silently on the way out.
import { DISK_MIN_GB, MEMORY_MIN_MB, MEMORY_STEP_MB, VCPU_MAX, VCPU_MIN, type CreateForm } from "./vm_create";

export type FieldName = "name" | "imageName" | "vcpus" | "memoryMB" | "diskSizeGB" | "pool" | "network" | "hostname" | "username" | "password";

// In the order the fields appear on the page: the first bad one gets the focus.
export const FIELD_ORDER: FieldName[] = ["name", "imageName", "vcpus", "memoryMB", "diskSizeGB", "pool", "network", "hostname", "username", "password"];

export const FIELD_LABELS: Record<FieldName, string> = {
  name: "VM name",
  imageName: "Image",
  vcpus: "vCPUs",
  memoryMB: "Memory",
  diskSizeGB: "Disk size",
  pool: "Storage pool",
  network: "Network",
  hostname: "Host name",
  username: "User name",
  password: "Password",
};

export type FieldErrors = Partial<Record<FieldName, string>>;

const NAME = /^[a-zA-Z0-9_-]+$/;
const HOSTNAME = /^[a-zA-Z0-9.-]+$/;
const USERNAME = /^[a-zA-Z0-9_-]+$/;

function bytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

function sentence(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1) + ".";
}

// A whole number as typed, or null.
function whole(text: string): number | null {
  const trimmed = text.trim();
  return /^\d+$/.test(trimmed) ? Number(trimmed) : null;
}

function nameError(name: string): string | undefined {
  if (name === "") return sentence("VM name is required");
  if (bytes(name) > 64) return sentence("VM name must be 64 characters or less");
  if (!NAME.test(name)) return sentence("VM name can only contain letters, numbers, hyphens, and underscores");
  return undefined;
}

function vcpuError(text: string): string | undefined {
  const value = whole(text);
  if (value === null) return "Enter a whole number of vCPUs.";
  if (value < 1) return sentence("vCPUs must be greater than 0");
  if (value > 128) return sentence("vCPUs cannot exceed 128");
  if (value < VCPU_MIN || value > VCPU_MAX) return `This form creates VMs of ${VCPU_MIN} to ${VCPU_MAX} vCPUs.`;
  return undefined;
}

function memoryError(text: string): string | undefined {
  const value = whole(text);
  if (value === null) return "Enter the memory as a whole number of MB.";
  if (value === 0) return sentence("memory must be greater than 0 MB");
  if (value > 524288) return sentence("memory cannot exceed 512 GB");
  if (value < MEMORY_MIN_MB) return `At least ${MEMORY_MIN_MB} MB.`;
  if (value % MEMORY_STEP_MB !== 0) return `Use a multiple of ${MEMORY_STEP_MB} MB (${Math.floor(value / MEMORY_STEP_MB) * MEMORY_STEP_MB} or ${Math.ceil(value / MEMORY_STEP_MB) * MEMORY_STEP_MB}).`;
  return undefined;
}

function diskError(text: string): string | undefined {
  const value = whole(text);
  if (value === null) return "Enter the disk size as a whole number of GB.";
  if (value > 10000) return sentence("disk size cannot exceed 10 TB");
  if (value < DISK_MIN_GB) return `At least ${DISK_MIN_GB} GB.`;
  return undefined;
}

function cloudInitErrors(form: CreateForm): FieldErrors {
  const errors: FieldErrors = {};
  const typed = form.hostname.trim();
  // A bad VM name has its own message; its host name is not judged twice.
  const hostname = typed || (nameError(form.name.trim()) === undefined ? form.name.trim() : "");
  if (hostname !== "") {
    const prefix = typed === "" ? "The VM name serves as host name: " : "";
    if (bytes(hostname) > 64) errors.hostname = prefix + sentence("hostname must be 64 characters or less");
    else if (!HOSTNAME.test(hostname)) errors.hostname = prefix + sentence("hostname can only contain letters, numbers, dots, and hyphens");
  }
  const username = form.username.trim();
  if (username !== "") {
    if (bytes(username) > 32) errors.username = sentence("username must be 32 characters or less");
    else if (!USERNAME.test(username)) errors.username = sentence("username can only contain letters, numbers, hyphens, and underscores");
  }
  if (/[\r\n]/.test(form.password)) errors.password = sentence("password cannot contain line breaks");
  return errors;
}

export function formErrors(form: CreateForm): FieldErrors {
  const errors: FieldErrors = {
    name: nameError(form.name.trim()),
    imageName: form.imageName === "" ? "Choose an image." : bytes(form.imageName) > 255 ? sentence("image name must be 255 characters or less") : undefined,
    vcpus: vcpuError(form.vcpus),
    memoryMB: memoryError(form.memoryMB),
    diskSizeGB: diskError(form.diskSizeGB),
    pool: bytes(form.pool) > 50 ? sentence("disk pool name must be 50 characters or less") : undefined,
    network: bytes(form.network) > 50 ? sentence("network name must be 50 characters or less") : undefined,
    ...(form.cloudInit ? cloudInitErrors(form) : {}),
  };
  return Object.fromEntries(Object.entries(errors).filter(([, message]) => message !== undefined)) as FieldErrors;
}

export function firstBadField(errors: FieldErrors): FieldName | undefined {
  return FIELD_ORDER.find((field) => errors[field] !== undefined);
}

// Why the submit button does nothing yet, or "" when it is ready.
export function blockedReason(errors: FieldErrors): string {
  const bad = FIELD_ORDER.filter((field) => errors[field] !== undefined).map((field) => FIELD_LABELS[field]);
  if (bad.length === 0) return "";
  const list = bad.length === 1 ? bad[0] : `${bad.slice(0, -1).join(", ")} and ${bad[bad.length - 1]}`;
  return `Create is not possible yet: ${bad.length === 1 ? "check" : `${bad.length} fields need attention:`} ${list}.`;
}

// The memory warning: more than the host has free (KiB), or "" when it fits.
export function memoryWarning(memoryText: string, freeMemoryKB: number | undefined): string {
  const value = whole(memoryText);
  if (value === null || freeMemoryKB === undefined || freeMemoryKB <= 0) return "";
  if (value * 1024 <= freeMemoryKB) return "";
  const free = (freeMemoryKB / 1024 / 1024).toFixed(1);
  return `More than the host's free memory (${free} GB free): the VM may fail to start or slow the host down.`;
}

// The pool a new disk goes to by default: the first that is not the image library.
export const IMAGE_LIBRARY_POOL = "tovik-image-library";

export function defaultPool(pools: { name: string }[]): string | undefined {
  return (pools.find((pool) => pool.name !== IMAGE_LIBRARY_POOL) ?? pools[0])?.name;
}

// The password as the preview shows it: one dot per character.
export function maskedPassword(password: string): string {
  return "•".repeat([...password].length);
}
