// Requests made straight to /api on the page's origin (actions, activity,
// console details): the client's direct call style.
import { hostApi } from "./client";
import type { ActivityEvent, PowerAction, SerialConsole, VMActionRequest } from "./types";

// On the page's host, or on `host` when one is named.
export function directRequest(path: string, init: RequestInit = {}, host?: string): Promise<Response> {
  return hostApi(host).direct(path, init);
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
  const response = await directRequest("/api/activity");
  const events = (await response.json()) as ActivityEvent[] | null;
  return newestFirst(events ?? []);
}

export function newestFirst(events: ActivityEvent[]): ActivityEvent[] {
  return events
    .map((event, index) => ({ event, index }))
    .sort((a, b) => b.event.timestamp - a.event.timestamp || b.index - a.index)
    .map(({ event }) => event);
}

export async function fetchSerialConsole(uuid: string): Promise<SerialConsole> {
  const response = await directRequest(`/api/vms/${encodeURIComponent(uuid)}/serial-console`);
  return (await response.json()) as SerialConsole;
}
