// Loading of the storage page: pools and host resources together, then the
// volumes of the selected pool.
import { useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../api/query_keys";
import { useCallback } from "react";
import { api } from "../../api/client";
import type { StoragePool, Volume } from "../../api/resource_types";
import { useFallbackRefresh } from "../../frame/live_updates";

export function usePoolsAndResources() {
  const refetchInterval = useFallbackRefresh();
  const [pools, resources] = useQueries({
    queries: [
      { queryKey: queryKeys.storagePools, queryFn: async () => (await api().storagePools<StoragePool[] | null>()) ?? [], refetchInterval },
      { queryKey: queryKeys.hostResources, queryFn: () => api().hostResources(), retry: false },
    ],
  });
  return { pools, resources };
}

// The volumes of one pool. `reload` answers whether the listing arrived; a
// failed listing leaves the list as it was (empty at first).
export function useVolumes(pool: string | null) {
  const client = useQueryClient();
  const refetchInterval = useFallbackRefresh();
  const queryKey = queryKeys.volumes(pool);
  const query = useQuery({
    queryKey,
    queryFn: async () => (await api().volumes<Volume[] | null>(pool ?? "")) ?? [],
    enabled: pool !== null,
    retry: false,
    refetchInterval,
  });
  const volumes = query.data ?? [];

  const setVolumes = (update: (current: Volume[]) => Volume[]) =>
    client.setQueryData<Volume[]>(queryKey, (current) => update(current ?? []));

  const { refetch } = query;
  const reload = useCallback(async (): Promise<boolean> => {
    if (!pool) return false;
    return (await refetch()).status === "success";
  }, [pool, refetch]);

  return { volumes, setVolumes, loading: query.isFetching, reload };
}
