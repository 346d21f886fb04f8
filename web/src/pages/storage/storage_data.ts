// Loading of the storage page: pools and host resources together, then the
// volumes of the selected pool.
import { useQueries } from "@tanstack/react-query";
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import type { StoragePool, Volume } from "../../api/resource_types";

export function usePoolsAndResources() {
  const [pools, resources] = useQueries({
    queries: [
      { queryKey: ["storage", "pools"], queryFn: async () => (await api().storagePools<StoragePool[] | null>()) ?? [] },
      { queryKey: ["storage", "resources"], queryFn: () => api().hostResources(), retry: false },
    ],
  });
  return { pools, resources };
}

// The volumes of one pool. `reload` answers whether the listing arrived; a
// failed listing leaves the list as it was (empty at first).
export function useVolumes(pool: string | null) {
  const [volumes, setVolumes] = useState<Volume[]>([]);
  const [loading, setLoading] = useState(false);
  const latest = useRef(0);

  const reload = useCallback(async (): Promise<boolean> => {
    if (!pool) return false;
    const ticket = ++latest.current;
    setLoading(true);
    try {
      const listed = (await api().volumes<Volume[] | null>(pool)) ?? [];
      if (ticket === latest.current) setVolumes(listed);
      return true;
    } catch {
      return false;
    } finally {
      if (ticket === latest.current) setLoading(false);
    }
  }, [pool]);

  useEffect(() => {
    setVolumes([]);
    void reload();
  }, [reload]);

  return { volumes, setVolumes, loading, reload };
}
