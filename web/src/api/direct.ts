// Requests made straight to /api on the page's origin (actions, activity,
// console details). A failure reports the "error" key of the JSON body.
import type { ActivityEvent, VMAction } from "./types";

export class ActionError extends Error {
  readonly status: number;
  constructor(status: number, message: string) {
    super(message);
    this.name = "ActionError";
    this.status = status;
  }
}

async function errorText(response: Response): Promise<string> {
  const text = await response.text();
  try {
    const body = JSON.parse(text) as { error?: unknown };
    if (typeof body.error === "string" && body.error !== "") return body.error;
  } catch {
    // not JSON: the text itself
  }
  return text.trim() || `${response.status} ${response.statusText}`.trim();
}

export async function directRequest(path: string, init: RequestInit = {}): Promise<Response> {
  const response = await fetch(path, { credentials: "same-origin", ...init });
  if (!response.ok) throw new ActionError(response.status, await errorText(response));
  return response;
}

export async function sendVMAction(uuid: string, action: VMAction): Promise<void> {
  await directRequest(`/api/vms/${encodeURIComponent(uuid)}/action`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ action }),
  });
}

export async function fetchActivity(): Promise<ActivityEvent[]> {
  const response = await directRequest("/api/activity");
  const events = (await response.json()) as ActivityEvent[] | null;
  return events ?? [];
}

export async function fetchSerialConsole(uuid: string): Promise<unknown> {
  const response = await directRequest(`/api/vms/${encodeURIComponent(uuid)}/serial-console`);
  return response.json();
}
