// Where the VM list comes from: the page's host (GET /api/vms), or, with
// "All hosts" chosen and more than one host registered, every host at once
// (GET /api/fleet/vms), whose hosts that are down come back as notices.
// "All hosts" of a registry holding one host is that host's own list.
import { useQuery } from "@tanstack/react-query";
import { api } from "../../api/client";
import { fetchFleet, type Fleet } from "../../api/hosts";
import { REFRESH_MS, useHosts } from "../../api/queries";
import { queryKeys } from "../../api/query_keys";
import type { HostEntry } from "../../api/types";
import { ALL_HOSTS, pageHostChoice } from "../../lib/host_choice";

const NO_FLEET: Fleet = { vms: [], down: [] };

export function useVMListSource(refetchInterval: number | false) {
  const hosts = useHosts();
  const allHosts = pageHostChoice() === ALL_HOSTS;
  const decided = !allHosts || !hosts.isPending;
  const fleetMode = allHosts && (hosts.data?.length ?? 0) > 1;
  const single = useQuery({ queryKey: queryKeys.vms, queryFn: async () => (await api().vms()) ?? [], refetchInterval, enabled: decided && !fleetMode });
  // Events of other hosts may not reach this page: the fleet keeps its timer.
  const fleet = useQuery({ queryKey: queryKeys.fleetVMs, queryFn: fetchFleet, refetchInterval: REFRESH_MS, enabled: fleetMode });
  const active = fleetMode ? fleet : single;
  const data: Fleet | undefined = fleetMode ? fleet.data : single.data && { vms: single.data, down: [] };
  return {
    fleetMode,
    hosts: (hosts.data ?? []) as HostEntry[],
    data: data ?? NO_FLEET,
    isPending: !decided || active.isPending,
    isError: active.isError,
    error: active.error,
    refetch: active.refetch,
  };
}

// A VM's key in the list: UUIDs are unique on one host only.
export function vmKey(vm: { uuid: string; host?: string }): string {
  return vm.host === undefined ? vm.uuid : `${vm.host}/${vm.uuid}`;
}
