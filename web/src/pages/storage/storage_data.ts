// Loading of the storage page: pools and host resources together, then the
// volumes of the selected pool.
import { useQueries, useQuery } from "@tanstack/react-query";
import { queryKeys } from "../../api/query_keys";
import { useCallback } from "react";
import { api } from "../../api/client";
import { useFallbackRefresh } from "../../frame/live_updates";

export function usePoolsAndResources() {
  const refetchInterval = useFallbackRefresh();
  const [pools, resources] = useQueries({
    queries: [
      { queryKey: queryKeys.storagePools, queryFn: async () => (await api().storagePools()) ?? [], refetchInterval },
      { queryKey: queryKeys.hostResources, queryFn: () => api().hostResources(), retry: false },
    ],
  });
  return { pools, resources };
}

// The volumes of one pool. `reload` answers whether the listing arrived; a
// failed listing leaves the list as it was (empty at first).
export function useVolumes(pool: string | null) {
  const refetchInterval = useFallbackRefresh();
  const queryKey = queryKeys.volumes(pool);
  const query = useQuery({
    queryKey,
    queryFn: async () => (await api().volumes(pool ?? "")) ?? [],
    enabled: pool !== null,
    retry: false,
    refetchInterval,
  });
  const volumes = query.data ?? [];

  const { refetch } = query;
  const reload = useCallback(async (): Promise<boolean> => {
    if (!pool) return false;
    return (await refetch()).status === "success";
  }, [pool, refetch]);

  return { volumes, loading: query.isFetching, reload };
}
