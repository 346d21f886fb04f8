import { Cpu, HardDrive, MemoryStick, Network } from "lucide-react";
import type { ReactNode } from "react";
import type { HostResources } from "../../api/types";
import { bytesToGB, kibToGB, memoryUsedKB, percent } from "../../lib/format";
import { formatMetric } from "../../lib/metric_series";
import { Card } from "../../ui/card";
import { Progress } from "../../ui/progress";

function Tile({ title, icon, value, detail, bar, testId }: { title: string; icon: ReactNode; value: string; detail: string; bar?: number; testId: string }) {
  return (
    <Card className="p-5" data-testid={testId}>
      <div className="flex items-center justify-between">
        <h3 className="text-muted text-sm font-medium">{title}</h3>
        <span className="bg-brand-50 text-brand-600 dark:bg-brand-500/15 dark:text-brand-100 flex h-9 w-9 items-center justify-center rounded-lg">
          {icon}
        </span>
      </div>
      <p className="mt-3 text-2xl font-semibold tabular-nums" data-testid={`${testId}-value`}>
        {value}
      </p>
      <p className="text-muted mt-1 text-xs" data-testid={`${testId}-detail`}>
        {detail}
      </p>
      {bar !== undefined && <Progress value={bar} label={`${title} usage`} className="mt-3" />}
    </Card>
  );
}

// CPU (the host's use from its newest sample, the cores until there is one),
// memory, storage, network.
export function ResourceTiles({ resources, cpuPercent }: { resources: HostResources; cpuPercent: number | null }) {
  const usedKB = memoryUsedKB(resources.total_memory_kb, resources.free_memory_kb);
  const memoryPercent = percent(usedKB, resources.total_memory_kb);
  const storagePercent = percent(resources.storage_used_b, resources.storage_total_b);
  const icon = "h-4.5 w-4.5";
  return (
    <section aria-label="Host resources" className="mb-6 grid gap-4 sm:grid-cols-2 xl:grid-cols-4">
      <Tile
        testId="tile-cpu"
        title="CPU"
        icon={<Cpu aria-hidden="true" className={icon} />}
        value={cpuPercent === null ? `${resources.cpu_cores} cores` : formatMetric(cpuPercent, "percent")}
        detail={cpuPercent === null ? "Host processors" : `In use · ${resources.cpu_cores} ${resources.cpu_cores === 1 ? "core" : "cores"}`}
        bar={cpuPercent === null ? undefined : Math.round(cpuPercent)}
      />
      <Tile
        testId="tile-memory"
        title="Memory"
        icon={<MemoryStick aria-hidden="true" className={icon} />}
        value={`${kibToGB(usedKB)} GB`}
        detail={`${memoryPercent}% used · ${kibToGB(resources.free_memory_kb)} GB free`}
        bar={memoryPercent}
      />
      <Tile
        testId="tile-storage"
        title="Storage"
        icon={<HardDrive aria-hidden="true" className={icon} />}
        value={`${bytesToGB(resources.storage_used_b)} GB`}
        detail={`${storagePercent}% of ${bytesToGB(resources.storage_total_b)} GB`}
        bar={storagePercent}
      />
      <Tile
        testId="tile-network"
        title="Network"
        icon={<Network aria-hidden="true" className={icon} />}
        value={String(resources.active_interfaces)}
        detail="VM network interfaces"
      />
    </section>
  );
}
