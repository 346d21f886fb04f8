// Metric history: the host's and each VM's, sampled every five seconds by the
// server, refetched as often while a chart shows it.
import { useQuery } from "@tanstack/react-query";
import type { MetricColumns, MetricRange } from "../lib/metric_series";
import { ApiError, api } from "./client";
import type { HostSeries, VMSeries } from "./types";

export const METRICS_REFRESH_MS = 5_000;

// The server's series records; `interval` is a number of seconds.
export type HostMetrics = HostSeries & MetricColumns;
export type VMMetrics = VMSeries & MetricColumns;

export function useHostMetrics(range: MetricRange) {
  return useQuery({
    queryKey: ["metrics", "host", range],
    queryFn: () => api().request<HostMetrics>(`/metrics/host?range=${range}`),
    refetchInterval: METRICS_REFRESH_MS,
    placeholderData: (previous) => previous,
  });
}

// A VM the server keeps no history for (404) is asked again only when an
// event about it arrives.
export function useVMMetrics(uuid: string, range: MetricRange, enabled = true) {
  return useQuery({
    queryKey: ["metrics", "vm", uuid, range],
    queryFn: () => api().request<VMMetrics>(`/vms/${encodeURIComponent(uuid)}/metrics?range=${range}`),
    refetchInterval: (query) => (query.state.error instanceof ApiError && query.state.error.status === 404 ? false : METRICS_REFRESH_MS),
    placeholderData: (previous) => previous,
    enabled,
  });
}
