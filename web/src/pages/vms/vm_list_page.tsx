import { ArrowDown, ArrowUp, Play, Plus, RefreshCw, Search, Square } from "lucide-react";
import { useMemo, useState } from "react";
import { pageHost } from "../../api/client";
import { sendVMAction } from "../../api/direct";
import type { VMSummary } from "../../api/types";
import { useFallbackRefresh } from "../../frame/live_updates";
import { navigate } from "../../lib/navigation";
import { STATE_FILTERS, bulkSummary, countsSentence, filterVMs, progressSentence, sortVMs, type SortDirection, type SortKey, type StateFilter } from "../../lib/vm_list";
import { VIRTUALISE_ABOVE } from "../../lib/virtual_rows";
import { Button } from "../../ui/button";
import { Card } from "../../ui/card";
import { ErrorPanel } from "../../ui/error_panel";
import { notify, notifyFailure } from "../../ui/notices";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { failureCause } from "../../lib/error_text";
import { useMediaQuery } from "../../ui/use_media_query";
import { RowActions } from "./row_actions";
import { HOST_COLUMN, VM_COLUMNS } from "./vm_columns";
import { VMCardList, VMTable } from "./vm_table";
import { PageHeader } from "../../ui/page_header";
import { Select, TextInput } from "./form_controls";
import { LOCAL_HOST } from "../../lib/host_choice";
import { DownHostsNotice, HostFilter, byHost } from "./host_column";
import { useVMListSource, vmKey } from "./vm_list_source";

const SORTS: { value: SortKey; label: string }[] = [
  { value: "name", label: "Name" },
  { value: "state", label: "State" },
  { value: "uptime", label: "Uptime" },
  { value: "cpu", label: "CPU" },
  { value: "memory", label: "Memory" },
];

export function VMListPage() {
  const refetchInterval = useFallbackRefresh();
  const query = useVMListSource(refetchInterval);
  const showHosts = query.fleetMode;
  const [host, setHost] = useState("");
  const [search, setSearch] = useState("");
  const [state, setState] = useState<StateFilter>("all");
  const [sortKey, setSortKey] = useState<SortKey>("name");
  const [direction, setDirection] = useState<SortDirection>("asc");
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [progress, setProgress] = useState<{ verbing: string; done: number; total: number } | null>(null);
  const busy = progress !== null;

  // The table from 640 px on, a card list below (one of them in the document).
  const wide = useMediaQuery("(min-width: 640px)");
  const all = query.data.vms;
  // Sorted when the VMs or the order change, filtered on each key typed.
  const sorted = useMemo(() => sortVMs(all, sortKey, direction), [all, sortKey, direction]);
  const listed = useMemo(() => filterVMs(byHost(sorted, host), search, state), [sorted, host, search, state]);
  const columns = useMemo(() => (showHosts ? [VM_COLUMNS[0], VM_COLUMNS[1], HOST_COLUMN, ...VM_COLUMNS.slice(2)] : VM_COLUMNS), [showHosts]);
  // A host with many VMs draws only the rows in the window, filtered or not.
  const virtual = all.length > VIRTUALISE_ABOVE;

  const toggle = (uuid: string) =>
    setSelected((current) => {
      const next = new Set(current);
      if (next.has(uuid)) next.delete(uuid);
      else next.add(uuid);
      return next;
    });
  const allListedSelected = listed.length > 0 && listed.every((vm) => selected.has(vmKey(vm)));
  const toggleAll = () => setSelected(allListedSelected ? new Set() : new Set(listed.map(vmKey)));

  // The selection stays as it is: the same VMs can be started again, or stopped.
  async function bulk(action: "start" | "stop", verb: string, verbing: string) {
    const targets = all.filter((vm) => selected.has(vmKey(vm)));
    setProgress({ verbing, done: 0, total: targets.length });
    const results = await Promise.all(
      targets.map(async (vm) => {
        try {
          await sendVMAction(vm.uuid, action, vm.host);
          return { name: vm.name };
        } catch (error) {
          return { name: vm.name, error: failureCause(error) };
        } finally {
          setProgress((current) => (current ? { ...current, done: current.done + 1 } : current));
        }
      }),
    );
    setProgress(null);
    const summary = bulkSummary(verb, results);
    const title = action === "start" ? "Starting the selected VMs" : "Stopping the selected VMs";
    if (results.some((result) => result.error !== undefined)) notifyFailure(title, summary);
    else notify(title, summary);
    await query.refetch();
  }

  const rowActions = (vm: VMSummary) => <RowActions vm={vm} onChanged={() => query.refetch()} />;

  if (query.isError) return <ErrorPanel error={query.error} title="Could not load virtual machines" />;

  return (
    <>
      <PageHeader
        title="Virtual Machines"
        description={showHosts ? "All virtual machines on every host" : pageHost() === LOCAL_HOST ? "All virtual machines on this host" : `All virtual machines on ${pageHost()}`}
        actions={
          <>
            <Button onClick={() => query.refetch()}>
              <RefreshCw aria-hidden="true" className="h-4 w-4" />
              Refresh
            </Button>
            <Button variant="primary" onClick={() => navigate("/vms/create")}>
              <Plus aria-hidden="true" className="h-4 w-4" />
              Create VM
            </Button>
          </>
        }
      />
      <DownHostsNotice down={query.data.down} />
      <Card>
        <div className="flex flex-col gap-3 border-b border-theme p-4 lg:flex-row lg:items-center">
          <div className="relative flex-1">
            <Search aria-hidden="true" className="text-muted pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2" />
            <TextInput
              aria-label="Search by name or UUID"
              placeholder="Search by name or UUID"
              className="pl-9"
              value={search}
              onChange={(event) => setSearch(event.target.value)}
            />
          </div>
          <div className="flex flex-wrap items-center gap-2">
            {showHosts && <HostFilter hosts={query.hosts} value={host} onChange={setHost} />}
            <div className="w-36"><Select aria-label="State filter" value={state} onChange={(event) => setState(event.target.value as StateFilter)}>
              {STATE_FILTERS.map((filter) => (
                <option key={filter.value} value={filter.value}>
                  {filter.label}
                </option>
              ))}
            </Select></div>
            <div className="w-32"><Select aria-label="Sort by" value={sortKey} onChange={(event) => setSortKey(event.target.value as SortKey)}>
              {SORTS.map((sort) => (
                <option key={sort.value} value={sort.value}>
                  {sort.label}
                </option>
              ))}
            </Select></div>
            <Button
              size="icon"
              aria-label={direction === "asc" ? "Ascending, switch to descending" : "Descending, switch to ascending"}
              data-testid="sort-direction"
              data-direction={direction}
              onClick={() => setDirection(direction === "asc" ? "desc" : "asc")}
            >
              {direction === "asc" ? <ArrowUp aria-hidden="true" className="h-4 w-4" /> : <ArrowDown aria-hidden="true" className="h-4 w-4" />}
            </Button>
          </div>
        </div>
        <div className="flex flex-wrap items-center justify-between gap-2 px-4 py-3 text-sm">
          <p className="text-muted" data-testid="vm-counts">
            {countsSentence(listed.length, all.length, selected.size)}
          </p>
          <div className="flex gap-2">
            <Button size="sm" disabled={selected.size === 0 || busy} onClick={() => void bulk("start", "started", "Starting")}>
              <Play aria-hidden="true" className="h-3.5 w-3.5" />
              Start ({selected.size})
            </Button>
            <ConfirmDialog
              trigger={
                <Button size="sm" disabled={selected.size === 0 || busy}>
                  <Square aria-hidden="true" className="h-3.5 w-3.5" />
                  Stop ({selected.size})
                </Button>
              }
              title={`Stop ${selected.size === 1 ? "1 VM" : `${selected.size} VMs`}?`}
              description="Each selected VM is asked to shut down, as with its power button."
              confirmLabel="Stop"
              onConfirm={() => void bulk("stop", "stopped", "Stopping")}
            />
          </div>
        </div>
        {progress && (
          <p role="status" data-testid="bulk-progress" className="border-theme border-t px-4 py-2 text-sm font-medium">
            {progressSentence(progress.verbing, progress.done, progress.total)}
          </p>
        )}
        {wide ? (
          <VMTable
            vms={listed}
            virtual={virtual}
            columns={columns}
            selected={selected}
            onToggle={toggle}
            allSelected={allListedSelected}
            onToggleAll={toggleAll}
            actions={rowActions}
            placeholder={query.isPending ? "Loading virtual machines…" : listed.length === 0 ? (all.length === 0 ? "No virtual machines yet." : "No virtual machine matches the filters.") : null}
          />
        ) : (
          <VMCardList vms={listed} virtual={virtual} selected={selected} onToggle={toggle} actions={rowActions} />
        )}
      </Card>
    </>
  );
}
