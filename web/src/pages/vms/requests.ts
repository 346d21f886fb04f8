// The VM pages' requests beyond the shared client; failures are ApiErrors
// carrying the server's "error" text (or the status).
import { directJSON, directRequest } from "../../api/direct";
import { replies } from "../../api/replies";
import type {
  AttachDiskRequest,
  AttachNetworkRequest,
  ConsoleStream,
  CreateSnapshotRequest,
  FromTemplateRequest,
  JobStarted,
  MoveJob,
  MoveRequest,
  SerialConsole,
  Snapshot,
  VMDetailed,
  VMFromTemplateReply,
  VMTemplate,
} from "../../api/types";
import type { CreationRecord } from "../../lib/vm_create";

export type ConsoleDetails = Partial<SerialConsole>;

const vmPath = (uuid: string) => `/api/vms/${encodeURIComponent(uuid)}`;

function jsonInit<Body extends object>(method: string, body: Body): RequestInit {
  return { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
}

async function json<T>(response: Response): Promise<T> {
  const text = await response.text();
  return (text === "" ? null : JSON.parse(text)) as T;
}

export async function createVM(record: CreationRecord): Promise<VMDetailed> {
  return directJSON("/api/vms", replies.vm, jsonInit("POST", record));
}

// The server answers with the key file itself as plain text (empty when there
// is none); a JSON body with "publicKey" is taken too.
export async function detectSSHKey(): Promise<string> {
  const text = (await (await directRequest("/api/ssh-key/detect")).text()).trim();
  if (!text.startsWith("{")) return text;
  const reply = JSON.parse(text) as { publicKey?: unknown };
  return typeof reply.publicKey === "string" ? reply.publicKey.trim() : "";
}

export async function fetchTemplates(): Promise<VMTemplate[]> {
  return (await directJSON("/api/vm-templates", replies.templates)) ?? [];
}

export async function createFromTemplate(templateId: string, name: string): Promise<VMFromTemplateReply> {
  return directJSON("/api/vms/from-template", replies.fromTemplate, jsonInit<FromTemplateRequest>("POST", { templateId, name }));
}

export async function fetchConsoleStream(uuid: string): Promise<ConsoleStream> {
  return directJSON(`${vmPath(uuid)}/console-stream`, replies.consoleStream);
}

export async function fetchSnapshots(uuid: string): Promise<Snapshot[]> {
  return (await directJSON(`${vmPath(uuid)}/snapshots`, replies.snapshots)) ?? [];
}

export async function createSnapshot(uuid: string, name: string, description: string): Promise<void> {
  await directRequest(`${vmPath(uuid)}/snapshots`, jsonInit<CreateSnapshotRequest>("POST", { name, description }));
}

export async function deleteSnapshot(uuid: string, name: string): Promise<void> {
  await directRequest(`${vmPath(uuid)}/snapshots/${encodeURIComponent(name)}`, { method: "DELETE" });
}

export async function revertSnapshot(uuid: string, name: string): Promise<void> {
  await directRequest(`${vmPath(uuid)}/snapshots/${encodeURIComponent(name)}/revert`, { method: "POST" });
}

export async function deleteVM(uuid: string, deleteDisks = false, host?: string): Promise<void> {
  await directRequest(deleteDisks ? `${vmPath(uuid)}?deleteDisks=true` : vmPath(uuid), { method: "DELETE" }, host);
}

export async function detachDisk(uuid: string, targetDev: string): Promise<void> {
  await directRequest(`${vmPath(uuid)}/disks/${encodeURIComponent(targetDev)}`, { method: "DELETE" });
}

export async function detachInterface(uuid: string, mac: string): Promise<void> {
  await directRequest(`${vmPath(uuid)}/interfaces/${encodeURIComponent(mac)}`, { method: "DELETE" });
}

export async function attachDisk(uuid: string, volumePath: string, targetDev: string): Promise<void> {
  await directRequest(`${vmPath(uuid)}/attach-disk`, jsonInit<AttachDiskRequest>("POST", { volumePath, targetDev }));
}

export async function attachNetwork(uuid: string, body: AttachNetworkRequest): Promise<void> {
  await directRequest(`${vmPath(uuid)}/attach-network`, jsonInit("POST", body));
}

export async function fetchSerialConsoleDetails(uuid: string): Promise<ConsoleDetails> {
  return (await json<ConsoleDetails | null>(await directRequest(`${vmPath(uuid)}/serial-console`))) ?? {};
}

// Starts moving a VM of `host` (the page's by default) to another host: 202
// with the job's id; the checks made before anything moves (a missing pool,
// a taken name, a VM in the wrong state) are the request's refusal.
export async function startMove(uuid: string, body: MoveRequest, host?: string): Promise<JobStarted> {
  return json(await directRequest(`${vmPath(uuid)}/move`, jsonInit("POST", body), host));
}

// Jobs are the server's, whichever host they touch.
export async function fetchJob(id: string): Promise<MoveJob> {
  return json(await directRequest(`/api/jobs/${encodeURIComponent(id)}`));
}

// Asks a running job to stop (204); an ended job is left as it is.
export async function cancelJob(id: string): Promise<void> {
  await directRequest(`/api/jobs/${encodeURIComponent(id)}`, { method: "DELETE" });
}
