import * as Tabs from "@radix-ui/react-tabs";
import { Download, RefreshCw } from "lucide-react";
import { useEffect, type ReactNode } from "react";
import { useActivity, useAnalyticsData } from "../../api/queries";
import type { HostResources, HostStatus } from "../../api/types";
import { exportContent, exportFileName, saveFile } from "../../lib/analytics_export";
import { formatVersion } from "../../lib/format";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";
import { ErrorPanel } from "../../ui/error_panel";
import { notify, notifyFailure } from "../../ui/notices";
import { PageHeader } from "../../ui/page_header";
import { Progress } from "../../ui/progress";
import { ActivityList } from "../dashboard/recent_activity";
import { analyticsFigures } from "./figures";
import { HostMetricsPanel } from "./host_metrics_panel";

function Figure({ label, value, detail, testId }: { label: string; value: string; detail?: string; testId?: string }) {
  return (
    <Card className="p-5">
      <p className="text-muted text-sm font-medium">{label}</p>
      <p className="mt-2 text-2xl font-semibold tabular-nums" data-testid={testId}>
        {value}
      </p>
      {detail && <p className="text-muted mt-1 text-xs">{detail}</p>}
    </Card>
  );
}

function UsagePanel({ title, rows }: { title: string; rows: Array<{ label: string; value: number; text: string; neutral?: boolean }> }) {
  return (
    <Card>
      <CardHeader title={title} />
      <div className="space-y-4 p-5">
        {rows.map((row) => (
          <div key={row.label}>
            <div className="mb-1.5 flex justify-between text-sm">
              <span>{row.label}</span>
              <span className="text-muted tabular-nums">{row.text}</span>
            </div>
            <Progress value={row.value} label={row.label} neutral={row.neutral} />
          </div>
        ))}
      </div>
    </Card>
  );
}

const tabClass =
  "rounded-md px-3 py-1.5 text-sm font-medium transition-colors data-[state=inactive]:text-[color:var(--text-muted)] data-[state=active]:bg-brand-600 data-[state=active]:text-white data-[state=active]:shadow-sm cursor-pointer";

function TabPanels({ status, resources, activity }: { status: HostStatus; resources: HostResources; activity: ReactNode }) {
  const f = analyticsFigures(status, resources);
  return (
    <Tabs.Root defaultValue="overview">
      <Tabs.List aria-label="Analytics views" className="bg-muted border-theme mb-6 inline-flex gap-1 rounded-lg border p-1">
        <Tabs.Trigger value="overview" className={tabClass}>Overview</Tabs.Trigger>
        <Tabs.Trigger value="cpu" className={tabClass}>CPU</Tabs.Trigger>
        <Tabs.Trigger value="memory" className={tabClass}>Memory</Tabs.Trigger>
        <Tabs.Trigger value="storage" className={tabClass}>Storage</Tabs.Trigger>
      </Tabs.List>
      <Tabs.Content value="overview" className="space-y-6">
        <div className="grid gap-4 sm:grid-cols-2 xl:grid-cols-4">
          <Figure label="Host" value={status.hostname || "localhost"} detail={`Hypervisor ${formatVersion(status.hypervisor_version)}`} testId="analytics-host" />
          <Figure label="CPU cores" value={String(resources.cpu_cores)} testId="analytics-cores" />
          <Figure label="Memory used" value={`${f.memoryPercent}%`} detail={`${f.memoryUsedGB} of ${f.memoryTotalGB} GB`} testId="analytics-memory" />
          <Figure label="Running VMs" value={`${f.runningPercent}%`} detail={`${status.running_vms} of ${status.total_vms} VMs`} testId="analytics-running" />
        </div>
        <HostMetricsPanel memoryTotalBytes={resources.total_memory_kb * 1024} />
        <div className="grid gap-6 lg:grid-cols-2">
          <UsagePanel
            title="Resource usage"
            rows={[
              { label: "Memory", value: f.memoryPercent, text: `${f.memoryUsedGB} / ${f.memoryTotalGB} GB` },
              { label: "Storage", value: f.storageUsedPercent, text: `${f.storageUsedGB} / ${f.storageTotalGB} GB` },
              { label: "Running VMs", value: f.runningPercent, text: `${status.running_vms} / ${status.total_vms}`, neutral: true },
            ]}
          />
          <Card>
            <CardHeader title="Recent activity" />
            <div className="pt-2">{activity}</div>
          </Card>
        </div>
      </Tabs.Content>
      <Tabs.Content value="cpu" className="grid gap-4 sm:grid-cols-2">
        <Figure label="CPU cores" value={String(resources.cpu_cores)} detail="Host processors available to VMs" />
        <Figure label="Hypervisor" value={formatVersion(status.hypervisor_version)} detail={status.hostname} />
      </Tabs.Content>
      <Tabs.Content value="memory" className="grid gap-4 sm:grid-cols-3">
        <Figure label="Used" value={`${f.memoryUsedGB} GB`} detail={`${f.memoryPercent}%`} />
        <Figure label="Free" value={`${f.memoryFreeGB} GB`} detail={`${100 - f.memoryPercent}%`} />
        <Figure label="Total" value={`${f.memoryTotalGB} GB`} />
      </Tabs.Content>
      <Tabs.Content value="storage" className="grid gap-4 sm:grid-cols-3">
        <Figure label="Used" value={`${f.storageUsedGB} GB`} detail={`${f.storageUsedPercent}%`} />
        <Figure label="Free" value={`${f.storageFreeGB} GB`} detail={`${f.storageFreePercent}%`} />
        <Figure label="Total" value={`${f.storageTotalGB} GB`} />
      </Tabs.Content>
    </Tabs.Root>
  );
}

export function AnalyticsPage() {
  const { status, resources } = useAnalyticsData();
  const activity = useActivity(true);
  const failure = status.error ?? resources.error;
  const loaded = status.data !== undefined && resources.data !== undefined;

  useEffect(() => {
    if (failure) notifyFailure("Could not load analytics", failure);
  }, [failure]);

  const exportFile = () => {
    if (!status.data || !resources.data) return;
    const now = new Date();
    const name = exportFileName(now);
    saveFile(name, exportContent(now, status.data, resources.data));
    notify("Analytics exported", name);
  };

  return (
    <>
      <PageHeader
        title="Analytics"
        description="Host capacity and use, refreshed every 30 seconds"
        actions={
          <>
            <Button onClick={() => window.location.reload()}>
              <RefreshCw aria-hidden="true" className="h-4 w-4" /> Refresh
            </Button>
            <Button variant="primary" onClick={exportFile} disabled={!loaded} data-testid="export">
              <Download aria-hidden="true" className="h-4 w-4" /> Export
            </Button>
          </>
        }
      />
      {loaded ? (
        <TabPanels status={status.data} resources={resources.data} activity={<ActivityList events={activity.data ?? []} />} />
      ) : failure ? (
        <ErrorPanel error={failure} title="Could not load analytics" />
      ) : (
        <p className="text-muted text-sm" role="status">
          Loading analytics...
        </p>
      )}
    </>
  );
}
