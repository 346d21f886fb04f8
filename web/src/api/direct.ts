// Requests made straight to /api on the page's origin (actions, activity,
// console details): the client's direct call style.
import { hostApi } from "./client";
import { replies } from "./replies";
import type { ReplyCheck } from "./reply_check";
import type { ActivityEvent, PowerAction, SerialConsole, VMActionRequest } from "./types";

// On the page's host, or on `host` when one is named.
export function directRequest(path: string, init: RequestInit = {}, host?: string): Promise<Response> {
  return hostApi(host).direct(path, init);
}

// A JSON reply, checked against `check` (replies.ts).
export function directJSON<T>(path: string, check: ReplyCheck<T>, init: RequestInit = {}, host?: string): Promise<T> {
  return hostApi(host).directJSON(path, check, init);
}

export async function sendVMAction(uuid: string, action: PowerAction, host?: string): Promise<void> {
  await directRequest(
    `/api/vms/${encodeURIComponent(uuid)}/action`,
    {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ action } satisfies VMActionRequest),
    },
    host,
  );
}

// The activity list, newest first (the server lists the oldest first).
export async function fetchActivity(): Promise<ActivityEvent[]> {
  const events = await directJSON("/api/activity", replies.activity);
  return newestFirst(events ?? []);
}

export function newestFirst(events: ActivityEvent[]): ActivityEvent[] {
  return events
    .map((event, index) => ({ event, index }))
    .sort((a, b) => b.event.timestamp - a.event.timestamp || b.index - a.index)
    .map(({ event }) => event);
}

export async function fetchSerialConsole(uuid: string): Promise<SerialConsole> {
  return directJSON(`/api/vms/${encodeURIComponent(uuid)}/serial-console`, replies.serialConsole);
}
