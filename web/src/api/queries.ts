// Loading through TanStack Query: the frame's and the analytics page's
// 30-second refreshes, the dashboard's one-time load.
import { QueryClient, useQueries, useQuery } from "@tanstack/react-query";
import { ApiError, api } from "./client";
import { fetchActivity } from "./direct";
import { ReplyError } from "./reply_check";
import { fetchHosts } from "./hosts";
import { queryKeys } from "./query_keys";

export const REFRESH_MS = 30_000;

export function makeQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        // A reply the server gave (an HTTP status, a record that does not fit) is
        // not retried; a lost connection once.
        retry: (failures, error) => !(error instanceof ApiError || error instanceof ReplyError) && failures < 1,
        retryDelay: 500,
        refetchOnWindowFocus: false,
        staleTime: 0,
      },
    },
  });
}

// Each resource by its one key: the frame, the dashboard and analytics
// share them, so one request serves every view.
export const hostStatusQuery = (refetchInterval: number | false) => ({
  queryKey: queryKeys.hostStatus,
  queryFn: () => api().hostStatus(),
  refetchInterval,
});
export const hostResourcesQuery = (refetchInterval: number | false) => ({
  queryKey: queryKeys.hostResources,
  queryFn: () => api().hostResources(),
  refetchInterval,
});
export const vmsQuery = (refetchInterval: number | false) => ({
  queryKey: queryKeys.vms,
  queryFn: async () => (await api().vms()) ?? [],
  refetchInterval,
});

// Host status, host resources and all VMs, loaded together.
function useHostAndVMs(refetchInterval: number | false) {
  const [status, resources, vms] = useQueries({
    queries: [hostStatusQuery(refetchInterval), hostResourcesQuery(refetchInterval), vmsQuery(refetchInterval)],
  });
  return { status, resources, vms };
}

export function useFrameData() {
  return useHostAndVMs(REFRESH_MS);
}

// The dashboard sets no timer of its own: the frame's refresh keeps the
// shared records current.
export function useDashboardData() {
  return useHostAndVMs(false);
}

export function useActivity(enabled: boolean) {
  return useQuery({ queryKey: queryKeys.activity, queryFn: fetchActivity, enabled, retry: false });
}

export function useAnalyticsData() {
  const [status, resources] = useQueries({
    queries: [hostStatusQuery(REFRESH_MS), hostResourcesQuery(REFRESH_MS)],
  });
  return { status, resources };
}

// The registered hosts with their state, shared by the header's host
// selector, the VM list and the Hosts page.
export function useHosts() {
  return useQuery({ queryKey: queryKeys.hosts, queryFn: fetchHosts, refetchInterval: REFRESH_MS, retry: false });
}
