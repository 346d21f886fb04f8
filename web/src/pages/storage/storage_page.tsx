import { Boxes, Database, HardDrive, Layers, Plus, RefreshCw, Server } from "lucide-react";
import { useState } from "react";
import { useAction } from "../../api/mutations";
import { deleteVolume } from "../../api/resource_actions";
import type { StoragePool, Volume } from "../../api/types";
import { storageSize, usedPercent } from "../../lib/sizes";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";
import { EmptyState } from "../../ui/data_table";
import { ErrorPanel } from "../../ui/error_panel";
import { PageHeader } from "../../ui/page_header";
import { Progress } from "../../ui/progress";
import { SectionPanel, SectionTabs } from "../../ui/section_tabs";
import { StatTile } from "../../ui/stat_tile";
import { StatusPill } from "../../ui/status_pill";
import { PoolList, poolTone } from "./pool_list";
import { usePoolsAndResources, useVolumes } from "./storage_data";
import { CreateVolumeDialog, EditVolumeDialog, poolChanges } from "./volume_dialogs";
import { VolumeTable } from "./volume_table";

function PoolDetails({ pool }: { pool: StoragePool }) {
  const used = usedPercent(pool.allocation_b, pool.capacity_b);
  const facts = [
    ["State", <StatusPill key="state" tone={poolTone(pool.state)}>{pool.state}</StatusPill>],
    ["Capacity", storageSize(pool.capacity_b)],
    ["Allocation", storageSize(pool.allocation_b)],
    ["Available", storageSize(Math.max(0, pool.capacity_b - pool.allocation_b))],
  ] as const;
  return (
    <Card data-testid="pool-details">
      <CardHeader title={pool.name} description="Pool details" />
      <div className="grid grid-cols-2 gap-4 p-5 sm:grid-cols-4">
        {facts.map(([label, value]) => (
          <div key={label}>
            <p className="text-muted text-xs font-medium tracking-wide uppercase">{label}</p>
            <div className="mt-1 text-sm font-medium tabular-nums">{value}</div>
          </div>
        ))}
      </div>
      <div className="px-5 pb-5">
        <div className="mb-1.5 flex justify-between text-sm">
          <span className="text-muted">Use</span>
          <span className="font-medium tabular-nums" data-testid="pool-use">
            {used} %
          </span>
        </div>
        <Progress value={Number(used)} label={`${pool.name} use`} />
      </div>
    </Card>
  );
}

export function StoragePage() {
  const { pools, resources } = usePoolsAndResources();
  const [chosen, setSelected] = useState<string | null>(null);
  const [tab, setTab] = useState("pools");
  const [creating, setCreating] = useState(false);
  const [editing, setEditing] = useState<Volume | null>(null);

  const poolList = pools.data ?? [];
  // The first pool until one is chosen.
  const selected = chosen ?? (poolList[0]?.name || null);
  const { volumes, loading, reload } = useVolumes(selected);
  const pool = poolList.find((entry) => entry.name === selected) ?? null;

  const removal = useAction({
    run: (volume: Volume) => deleteVolume(selected ?? "", volume.name),
    done: (_, volume) => ({ title: "Volume deleted", text: `${volume.name} was deleted from ${selected ?? ""}.` }),
    failed: "Could not delete volume",
    invalidates: poolChanges(selected ?? ""),
  });

  const refresh = async () => {
    await Promise.all([pools.refetch(), resources.refetch()]);
    await reload();
  };

  const header = (
    <PageHeader
      title="Storage"
      description="Storage pools and the volumes in them"
      actions={
        <>
          <Button onClick={() => void refresh()} disabled={pools.isPending}>
            <RefreshCw aria-hidden="true" className="h-4 w-4" /> Refresh
          </Button>
          <Button variant="primary" onClick={() => setCreating(true)} disabled={!pool}>
            <Plus aria-hidden="true" className="h-4 w-4" /> New volume
          </Button>
        </>
      }
    />
  );

  if (pools.error) {
    return (
      <>
        {header}
        <ErrorPanel error={pools.error} title="Could not load storage" />
      </>
    );
  }
  if (pools.isPending || resources.isPending) {
    return (
      <>
        {header}
        <p className="text-muted text-sm" role="status">
          Loading storage...
        </p>
      </>
    );
  }

  const inUse = poolList.filter((entry) => entry.allocation_b > 0).length;
  const totalCapacity = resources.data ? resources.data.storage_total_b : poolList.reduce((sum, entry) => sum + entry.capacity_b, 0);
  const icon = "h-5 w-5";

  return (
    <>
      {header}
      <section aria-label="Storage summary" className="mb-6 grid grid-cols-2 gap-3 sm:gap-4 xl:grid-cols-4">
        <StatTile testId="tile-pools" label="Storage pools" value={poolList.length} icon={<Database aria-hidden="true" className={icon} />} />
        <StatTile testId="tile-pools-in-use" label="Pools in use" value={inUse} detail="With allocated space" icon={<Layers aria-hidden="true" className={icon} />} />
        <StatTile testId="tile-capacity" label="Total capacity" value={storageSize(totalCapacity)} icon={<Server aria-hidden="true" className={icon} />} />
        <StatTile testId="tile-volumes" label="Volumes" value={volumes.length} detail={selected ? `In ${selected}` : "No pool selected"} icon={<HardDrive aria-hidden="true" className={icon} />} />
      </section>

      {poolList.length === 0 ? (
        <Card data-testid="no-pools">
          <EmptyState icon={<Database aria-hidden="true" className="h-5 w-5" />} title="No storage pools">
            libvirt reports no storage pools on this host. Pools defined on the host (for example with virsh pool-define-as) appear here.
          </EmptyState>
        </Card>
      ) : (
        <SectionTabs
          label="Storage views"
          value={tab}
          onValueChange={setTab}
          tabs={[
            { value: "pools", label: "Pools", icon: <Database aria-hidden="true" className="h-4 w-4" />, count: poolList.length },
            { value: "volumes", label: "All volumes", icon: <Boxes aria-hidden="true" className="h-4 w-4" />, count: volumes.length },
          ]}
        >
          <SectionPanel value="pools">
            <div className="grid grid-cols-1 gap-6 lg:grid-cols-3">
              <Card className="self-start p-4">
                <h2 className="text-muted mb-3 px-1 text-xs font-semibold tracking-wide uppercase">Pools</h2>
                <PoolList pools={poolList} selected={selected} onSelect={setSelected} />
              </Card>
              <div className="space-y-6 lg:col-span-2">
                {pool && <PoolDetails pool={pool} />}
                <Card>
                  <CardHeader
                    title="Volumes"
                    description={selected ? `Volumes in ${selected}` : "No pool selected"}
                    actions={
                      <Button size="sm" onClick={() => setCreating(true)} disabled={!pool}>
                        <Plus aria-hidden="true" className="h-3.5 w-3.5" /> Create volume
                      </Button>
                    }
                  />
                  <div className="mt-4">
                    <VolumeTable label="Volumes of the selected pool" volumes={volumes} loading={loading} onEdit={setEditing} onDelete={(volume) => removal.mutate(volume)} />
                  </div>
                </Card>
              </div>
            </div>
          </SectionPanel>
          <SectionPanel value="volumes">
            <Card>
              <CardHeader title="All volumes" description={selected ? `Every volume of ${selected} with its path` : "No pool selected"} />
              <div className="mt-4">
                <VolumeTable label="All volumes" withPath volumes={volumes} loading={loading} onEdit={setEditing} onDelete={(volume) => removal.mutate(volume)} />
              </div>
            </Card>
          </SectionPanel>
        </SectionTabs>
      )}

      {selected && <CreateVolumeDialog open={creating} onOpenChange={setCreating} pool={selected} />}
      <EditVolumeDialog pool={selected} volume={editing} onClose={() => setEditing(null)} />
    </>
  );
}
