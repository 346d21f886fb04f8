import type { HostResources, VMSummary } from "../api/types";
import { bytesToGB, kibToGB, memoryUsedKB, percent } from "../lib/format";
import { Progress } from "../ui/progress";

const LOADING = "...";

// Memory use, storage and running VMs under the navigation.
export function OverviewBox({ resources, vms, loading }: { resources?: HostResources; vms?: VMSummary[]; loading: boolean }) {
  const usedKB = resources ? memoryUsedKB(resources.total_memory_kb, resources.free_memory_kb) : 0;
  const memoryPercent = resources ? percent(usedKB, resources.total_memory_kb) : 0;
  const running = vms?.filter((vm) => vm.state === "Running").length ?? 0;
  const figure = (text: string) => (loading ? LOADING : text);
  return (
    <div className="bg-muted border-theme rounded-xl border p-4 text-sm" data-testid="overview-box">
      <h2 className="text-muted mb-3 text-xs font-semibold tracking-wider uppercase">System overview</h2>
      <div className="flex items-center justify-between">
        <span>Memory usage</span>
        <span className="font-medium tabular-nums">{figure(resources ? `${memoryPercent}%` : "-")}</span>
      </div>
      <Progress value={loading ? 0 : memoryPercent} label="Memory usage" className="mt-1.5 mb-3" />
      <dl className="space-y-1.5">
        <div className="flex justify-between gap-2">
          <dt className="text-muted">Memory</dt>
          <dd className="tabular-nums">
            {figure(resources ? `${kibToGB(usedKB)} / ${kibToGB(resources.total_memory_kb)} GB` : "-")}
          </dd>
        </div>
        <div className="flex justify-between gap-2">
          <dt className="text-muted">Storage</dt>
          <dd className="tabular-nums">
            {figure(resources ? `${bytesToGB(resources.storage_used_b)} / ${bytesToGB(resources.storage_total_b)} GB` : "-")}
          </dd>
        </div>
        <div className="flex justify-between gap-2">
          <dt className="text-muted">Running VMs</dt>
          <dd className="tabular-nums">{figure(`${running} / ${vms?.length ?? 0}`)}</dd>
        </div>
      </dl>
    </div>
  );
}
