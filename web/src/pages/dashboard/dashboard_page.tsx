import { RefreshCw } from "lucide-react";
import { useActivity, useDashboardData } from "../../api/queries";
import { fetchSerialConsole, sendVMAction } from "../../api/direct";
import { useHostMetrics } from "../../api/metrics";
import { useAction } from "../../api/mutations";
import { queryKeys } from "../../api/query_keys";
import { lastValue } from "../../lib/metric_series";
import type { VMAction, VMSummary } from "../../api/types";
import { openConsoleWindow } from "../../lib/navigation";
import { Button } from "../../ui/button";
import { ErrorPanel } from "../../ui/error_panel";
import { notifyFailure } from "../../ui/notices";
import { PageHeader } from "../../ui/page_header";
import { AlertsBox } from "./alerts_box";
import { QuickActions } from "./quick_actions";
import { RecentActivity } from "./recent_activity";
import { ResourceTiles } from "./resource_tiles";
import { VMCards } from "./vm_cards";
import { VMOverview } from "./vm_overview";

const actionWords: Record<VMAction, string> = { start: "started", stop: "stopped", reboot: "rebooted" };

export function DashboardPage() {
  const { status, resources, vms } = useDashboardData();
  const loaded = status.isSuccess && resources.isSuccess && vms.isSuccess;
  const activity = useActivity(loaded);
  const hostMetrics = useHostMetrics("5m");
  const failure = status.error ?? resources.error ?? vms.error;

  const reload = () => Promise.all([status.refetch(), resources.refetch(), vms.refetch()]);

  const power = useAction({
    run: ({ vm, action }: { vm: VMSummary; action: VMAction }) => sendVMAction(vm.uuid, action),
    done: (_, { vm, action }) => ({ title: `VM ${actionWords[action]}`, text: `${vm.name} was ${actionWords[action]}.` }),
    failed: ({ vm, action }) => `Could not ${action} ${vm.name}`,
    invalidates: [queryKeys.vms, queryKeys.hostStatus, queryKeys.hostResources],
  });
  const runAction = (vm: VMSummary, action: VMAction) => power.mutate({ vm, action });

  const openConsole = async (vm: VMSummary) => {
    try {
      await fetchSerialConsole(vm.uuid);
      openConsoleWindow(vm.uuid);
    } catch (error) {
      notifyFailure("Console unavailable", error);
    }
  };

  const header = (
    <PageHeader
      title="Dashboard"
      description="Overview of this host and its virtual machines"
      actions={
        <Button onClick={() => void reload()} disabled={!loaded}>
          <RefreshCw aria-hidden="true" className="h-4 w-4" /> Refresh
        </Button>
      }
    />
  );
  if (failure) {
    return (
      <>
        {header}
        <ErrorPanel error={failure} title="Could not load the dashboard" />
      </>
    );
  }
  if (!loaded) {
    return (
      <>
        {header}
        <p className="text-muted text-sm" role="status">
          Loading dashboard...
        </p>
      </>
    );
  }
  return (
    <>
      {header}
      <AlertsBox checks={status.data.health_checks} resources={resources.data} />
      <ResourceTiles resources={resources.data} cpuPercent={lastValue(hostMetrics.data, "cpuPercent")} />
      <div className="grid gap-6 xl:grid-cols-3">
        <div className="space-y-6 xl:col-span-2">
          <VMOverview vms={vms.data} />
          <VMCards vms={vms.data} hostMemoryKB={resources.data.total_memory_kb} onAction={runAction} onConsole={openConsole} />
        </div>
        <div className="space-y-6">
          <QuickActions />
          <RecentActivity events={activity.data ?? []} />
        </div>
      </div>
    </>
  );
}
