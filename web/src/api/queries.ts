// Loading through TanStack Query: the frame's and the analytics page's
// 30-second refreshes, the dashboard's one-time load.
import { QueryClient, useQueries, useQuery } from "@tanstack/react-query";
import { ApiError, api } from "./client";
import { fetchActivity } from "./direct";

export const REFRESH_MS = 30_000;

export function makeQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      queries: {
        // A reply the server gave (an HTTP status) is not retried; a lost connection once.
        retry: (failures, error) => !(error instanceof ApiError) && failures < 1,
        retryDelay: 500,
        refetchOnWindowFocus: false,
        staleTime: 0,
      },
    },
  });
}

// Host status, host resources and all VMs, loaded together.
function useHostAndVMs(scope: string, refetchInterval: number | false) {
  const [status, resources, vms] = useQueries({
    queries: [
      { queryKey: [scope, "host-status"], queryFn: () => api().hostStatus(), refetchInterval },
      { queryKey: [scope, "host-resources"], queryFn: () => api().hostResources(), refetchInterval },
      { queryKey: [scope, "vms"], queryFn: async () => (await api().vms()) ?? [], refetchInterval },
    ],
  });
  return { status, resources, vms };
}

export function useFrameData() {
  return useHostAndVMs("frame", REFRESH_MS);
}

export function useDashboardData() {
  return useHostAndVMs("dashboard", false);
}

export function useActivity(enabled: boolean) {
  return useQuery({ queryKey: ["activity"], queryFn: fetchActivity, enabled, retry: false });
}

export function useAnalyticsData() {
  const [status, resources] = useQueries({
    queries: [
      { queryKey: ["analytics", "host-status"], queryFn: () => api().hostStatus(), refetchInterval: REFRESH_MS },
      { queryKey: ["analytics", "host-resources"], queryFn: () => api().hostResources(), refetchInterval: REFRESH_MS },
    ],
  });
  return { status, resources };
}
