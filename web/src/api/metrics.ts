// Metric history: the host's and each VM's, sampled every five seconds by the
// server, refetched as often while a chart shows it.
import { useQuery } from "@tanstack/react-query";
import type { MetricColumns, MetricRange } from "../lib/metric_series";
import { ApiError, api } from "./client";
import { replies } from "./replies";
import type { HostSeries, VMSeries } from "./types";

export const METRICS_REFRESH_MS = 5_000;

// The server's series records; `interval` is a number of seconds.
export type HostMetrics = HostSeries & MetricColumns;
export type VMMetrics = VMSeries & MetricColumns;

export function useHostMetrics(range: MetricRange) {
  return useQuery({
    queryKey: ["metrics", "host", range],
    queryFn: async () => (await api().request(`/metrics/host?range=${range}`, {}, replies.hostSeries)) as HostMetrics,
    refetchInterval: METRICS_REFRESH_MS,
    placeholderData: (previous) => previous,
  });
}

// A VM the server keeps no history for (404) is asked again only when an
// event about it arrives.
export function useVMMetrics(uuid: string, range: MetricRange, enabled = true) {
  return useQuery({
    queryKey: ["metrics", "vm", uuid, range],
    queryFn: async () => (await api().request(`/vms/${encodeURIComponent(uuid)}/metrics?range=${range}`, {}, replies.vmSeries)) as VMMetrics,
    refetchInterval: (query) => (query.state.error instanceof ApiError && query.state.error.status === 404 ? false : METRICS_REFRESH_MS),
    placeholderData: (previous) => previous,
    enabled,
  });
}
