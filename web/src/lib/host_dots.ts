// The colour of a host's status dot, and of the "All hosts" choice: every
// host up, some down, all down, or not known yet.
import type { HostEntry } from "../api/types";

export type HostTone = "up" | "down" | "mixed" | "unknown";

export function hostTone(host: Pick<HostEntry, "state"> | undefined): HostTone {
  if (host === undefined) return "unknown";
  return host.state === "up" ? "up" : "down";
}

export function fleetTone(hosts: readonly Pick<HostEntry, "state">[] | undefined): HostTone {
  if (hosts === undefined || hosts.length === 0) return "unknown";
  const down = hosts.filter((host) => host.state !== "up").length;
  return down === 0 ? "up" : down === hosts.length ? "down" : "mixed";
}

export const TONE_DOT: Record<HostTone, string> = {
  up: "bg-emerald-500",
  down: "bg-red-500",
  mixed: "bg-amber-500",
  unknown: "bg-slate-400",
};

export const TONE_TEXT: Record<HostTone, string> = {
  up: "up",
  down: "down",
  mixed: "some hosts down",
  unknown: "state not known yet",
};
