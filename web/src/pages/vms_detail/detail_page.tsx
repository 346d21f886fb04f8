import * as Tabs from "@radix-ui/react-tabs";
import { queryKeys } from "../../api/query_keys";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ArrowLeft, ArrowRightLeft, Copy, Play, RotateCw, Square, TerminalSquare, Trash2 } from "lucide-react";
import { useRef, useState } from "react";
import { api, pageHost } from "../../api/client";
import { fetchSerialConsole, sendVMAction } from "../../api/direct";
import { dropVMQueries } from "../../api/events";
import type { VMAction, VMDetailed } from "../../api/types";
import { useFallbackRefresh } from "../../frame/live_updates";
import { navigate } from "../../lib/navigation";
import { primaryAddress, sshCommand } from "../../lib/vm_text";
import { StateBadge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { ErrorPanel } from "../../ui/error_panel";
import { notify, notifyFailure, notifyOnNextPage } from "../../ui/notices";
import { SerialTerminal } from "../vms_console/serial_terminal";
import { DisplayView } from "../vms_display/display_view";
import { copyText } from "../vms/copy_text";
import { MoveDialog } from "../vms/move_dialog";
import { deleteVM, fetchSnapshots } from "../vms/requests";
import { MetricsTab } from "./metrics_tab";
import { NetworkingTab } from "./networking_tab";
import { OverviewTab } from "./overview_tab";
import { SnapshotsTab } from "./snapshots_tab";
import { StorageTab } from "./storage_tab";

const tabClass =
  "rounded-md px-3 py-1.5 text-sm font-medium text-[color:var(--text-muted)] data-[state=active]:bg-brand-600 data-[state=active]:text-white data-[state=active]:shadow-sm cursor-pointer";

const ACTION_TEXT: Record<VMAction, string> = { start: "started", stop: "stopped", reboot: "rebooted" };

function MissingID() {
  return (
    <ErrorPanel error={new Error("No VM was named: the address needs ?id=<uuid>.")} title="No virtual machine chosen" />
  );
}

export function DetailPage() {
  const uuid = new URLSearchParams(window.location.search).get("id") ?? "";
  return uuid === "" ? <MissingID /> : <Detail uuid={uuid} />;
}

function Detail({ uuid }: { uuid: string }) {
  const client = useQueryClient();
  const refetchInterval = useFallbackRefresh();
  // From the delete request on, nothing on the page asks for the VM again
  // (the events of its stop and removal would otherwise refetch it).
  const [deletion, setDeletion] = useState<"none" | "running" | "done">("none");
  // The VM the move dialog was opened for, and the move under way: while it
  // runs, the VM is not asked for here (it leaves this host at its end).
  const [moving, setMoving] = useState<Pick<VMDetailed, "uuid" | "name" | "state"> | null>(null);
  const [moveOpen, setMoveOpen] = useState(false);
  const [moveJob, setMoveJob] = useState<string | null>(null);
  const moveOpener = useRef<HTMLButtonElement>(null);
  const vmQuery = useQuery({ queryKey: queryKeys.vm(uuid), queryFn: () => api().vm(uuid), refetchInterval, enabled: deletion === "none" && moveJob === null });
  const snapshots = useQuery({ queryKey: queryKeys.snapshots(uuid), queryFn: () => fetchSnapshots(uuid), enabled: vmQuery.isSuccess && deletion === "none" });
  const power = useMutation({
    mutationFn: (action: VMAction) => sendVMAction(uuid, action),
    onSuccess: (_, action) => notify(`VM ${ACTION_TEXT[action]}`, vmQuery.data?.name),
    onError: (error, action) => notifyFailure(`Could not ${action} the VM`, error),
    onSettled: () => vmQuery.refetch(),
  });
  const busy = power.isPending;
  const [tab, setTab] = useState("overview");
  const [deleteDisks, setDeleteDisks] = useState(false);

  const moveDialog = moving && (
    <MoveDialog vm={moving} fromHost={pageHost()} open={moveOpen} onOpenChange={setMoveOpen} onJobChange={setMoveJob} returnFocusTo={moveOpener} />
  );

  if (deletion === "done") return <p className="text-muted p-6 text-sm">VM deleted; back to the list…</p>;

  if (vmQuery.isError) {
    return (
      <>
        {moveDialog}
        <ErrorPanel error={vmQuery.error} title="Could not load this virtual machine" />
      </>
    );
  }
  if (vmQuery.isPending) {
    return (
      <>
        {moveDialog}
        <p className="text-muted p-6 text-sm">Loading virtual machine…</p>
      </>
    );
  }
  const vm = vmQuery.data;
  const address = vm.ip_addresses && vm.ip_addresses.length > 0 ? vm.ip_addresses[0] : null;

  const act = (action: VMAction) => power.mutate(action);

  async function openConsole() {
    try {
      await fetchSerialConsole(uuid);
      navigate(`/vms/console?id=${encodeURIComponent(uuid)}`);
    } catch (error) {
      notifyFailure("The serial console is not available", error);
    }
  }

  async function copySSH() {
    if (!address) return;
    try {
      await copyText(sshCommand(address));
      notify("SSH command copied", sshCommand(address));
    } catch (error) {
      notifyFailure("Could not copy the SSH command", error);
    }
  }

  async function remove() {
    setDeletion("running");
    try {
      await deleteVM(uuid, deleteDisks);
      setDeletion("done");
      dropVMQueries(client, uuid);
      notifyOnNextPage("VM deleted", deleteDisks ? `${vm.name} and its disks were deleted.` : `${vm.name} was deleted; its disks are kept.`);
      navigate("/vms");
    } catch (error) {
      setDeletion("none");
      notifyFailure(`Could not delete ${vm.name}`, error);
    }
  }

  return (
    <>
      <div className="mb-6 flex flex-col gap-4 lg:flex-row lg:items-end lg:justify-between">
        <div>
          <button type="button" onClick={() => navigate("/vms")} className="text-muted mb-2 inline-flex cursor-pointer items-center gap-1 text-sm hover:underline">
            <ArrowLeft aria-hidden="true" className="h-3.5 w-3.5" />
            Virtual machines
          </button>
          <div className="flex flex-wrap items-center gap-3">
            <h1 className="text-2xl font-semibold tracking-tight">{vm.name}</h1>
            <span data-testid="vm-state">
              <StateBadge state={vm.state} />
            </span>
          </div>
          <p className="text-muted mt-1 font-mono text-xs">
            {vm.uuid} · {primaryAddress(vm.ip_addresses)}
          </p>
        </div>
        <div className="flex flex-wrap gap-2">
          {vm.state === "Running" ? (
            <>
              <Button disabled={busy} onClick={() => act("stop")}>
                <Square aria-hidden="true" className="h-4 w-4" />
                Stop
              </Button>
              <Button disabled={busy} onClick={() => act("reboot")}>
                <RotateCw aria-hidden="true" className="h-4 w-4" />
                Reboot
              </Button>
            </>
          ) : (
            <Button variant="primary" disabled={busy} onClick={() => act("start")}>
              <Play aria-hidden="true" className="h-4 w-4" />
              Start
            </Button>
          )}
          <Button onClick={openConsole}>
            <TerminalSquare aria-hidden="true" className="h-4 w-4" />
            Serial console
          </Button>
          {address && (
            <Button onClick={copySSH}>
              <Copy aria-hidden="true" className="h-4 w-4" />
              Copy SSH
            </Button>
          )}
          <Button
            ref={moveOpener}
            data-testid="move-vm"
            onClick={() => {
              setMoving({ uuid: vm.uuid, name: vm.name, state: vm.state });
              setMoveOpen(true);
            }}
          >
            <ArrowRightLeft aria-hidden="true" className="h-4 w-4" />
            Move to host
          </Button>
          <ConfirmDialog
            trigger={
              <Button variant="danger">
                <Trash2 aria-hidden="true" className="h-4 w-4" />
                Delete
              </Button>
            }
            title={`Delete ${vm.name}?`}
            description="The VM's definition is removed. This cannot be undone."
            confirmLabel="Delete VM"
            onConfirm={() => void remove()}
          >
            <label htmlFor="delete-disks" className="inline-flex cursor-pointer items-center gap-2 text-sm font-medium">
              <input id="delete-disks" type="checkbox" className="h-4 w-4" checked={deleteDisks} onChange={(event) => setDeleteDisks(event.target.checked)} />
              Also delete its disks
            </label>
          </ConfirmDialog>
        </div>
      </div>
      {moveDialog}
      <Tabs.Root value={tab} onValueChange={setTab}>
        <Tabs.List aria-label="VM views" className="bg-muted border-theme mb-6 inline-flex flex-wrap gap-1 rounded-lg border p-1">
          <Tabs.Trigger value="overview" className={tabClass}>Overview</Tabs.Trigger>
          <Tabs.Trigger value="storage" className={tabClass}>Storage</Tabs.Trigger>
          <Tabs.Trigger value="networking" className={tabClass}>Networking</Tabs.Trigger>
          <Tabs.Trigger value="console" className={tabClass}>Console</Tabs.Trigger>
          <Tabs.Trigger value="display" className={tabClass}>Display</Tabs.Trigger>
          <Tabs.Trigger value="snapshots" className={tabClass}>Snapshots</Tabs.Trigger>
          <Tabs.Trigger value="metrics" className={tabClass}>Metrics</Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="overview">
          <OverviewTab vm={vm} />
        </Tabs.Content>
        <Tabs.Content value="storage">
          <StorageTab vm={vm} />
        </Tabs.Content>
        <Tabs.Content value="networking">
          <NetworkingTab vm={vm} />
        </Tabs.Content>
        <Tabs.Content value="metrics">{tab === "metrics" && <MetricsTab uuid={uuid} />}</Tabs.Content>
        <Tabs.Content value="console">{tab === "console" && <SerialTerminal uuid={uuid} />}</Tabs.Content>
        <Tabs.Content value="display">{tab === "display" && <DisplayView uuid={uuid} />}</Tabs.Content>
        <Tabs.Content value="snapshots">
          <SnapshotsTab vm={vm} snapshots={snapshots.data ?? []} />
        </Tabs.Content>
      </Tabs.Root>
    </>
  );
}
