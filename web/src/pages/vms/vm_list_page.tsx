import { ArrowDown, ArrowUp, ChevronRight, Play, Plus, RefreshCw, Search, Square } from "lucide-react";
import { useMemo, useState } from "react";
import { sendVMAction } from "../../api/direct";
import type { VMSummary } from "../../api/types";
import { useFallbackRefresh } from "../../frame/live_updates";
import { navigate } from "../../lib/navigation";
import { STATE_FILTERS, bulkSummary, countsSentence, filterVMs, progressSentence, sortVMs, type SortDirection, type SortKey, type StateFilter } from "../../lib/vm_list";
import { cpuText, memoryText, primaryAddress, uptimeText } from "../../lib/vm_text";
import { StateBadge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { Card } from "../../ui/card";
import { ErrorPanel } from "../../ui/error_panel";
import { notify, notifyFailure } from "../../ui/notices";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { PageLink } from "../../ui/link";
import { failureCause } from "../../lib/error_text";
import { RowActions } from "./row_actions";
import { PageHeader } from "../../ui/page_header";
import { Select, TextInput } from "./form_controls";
import { LOCAL_HOST, withHost } from "../../lib/host_choice";
import { pageHost } from "../../api/client";
import { DownHostsNotice, HostFilter, byHost } from "./host_column";
import { useVMListSource, vmKey } from "./vm_list_source";

const SORTS: { value: SortKey; label: string }[] = [
  { value: "name", label: "Name" },
  { value: "state", label: "State" },
  { value: "uptime", label: "Uptime" },
  { value: "cpu", label: "CPU" },
  { value: "memory", label: "Memory" },
];

function detailAddress(vm: VMSummary): string {
  return withHost(`/vms/detail?id=${encodeURIComponent(vm.uuid)}`, vm.host);
}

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

  const all = query.data.vms;
  const listed = useMemo(() => sortVMs(filterVMs(byHost(all, host), search, state), sortKey, direction), [all, host, search, state, sortKey, direction]);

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
        <ul className="divide-y divide-[color:var(--border)] border-theme border-t sm:hidden" aria-label="Virtual machines">
          {listed.map((vm) => (
            <li key={vmKey(vm)} data-testid="vm-list-card" data-name={vm.name} data-host={vm.host} className="flex items-start gap-3 px-4 py-3">
              <input type="checkbox" aria-label={`Select ${vm.name}`} checked={selected.has(vmKey(vm))} onChange={() => toggle(vmKey(vm))} className="mt-1 h-4 w-4" />
              <div className="min-w-0 flex-1">
                <div className="flex items-center justify-between gap-2">
                  <PageLink to={detailAddress(vm)} className="truncate font-medium hover:underline">
                    {vm.name}
                  </PageLink>
                  <StateBadge state={vm.state} />
                </div>
                <p className="text-muted mt-1 text-xs">
                  {showHosts && `${vm.host ?? ""} · `}
                  {vm.vcpus} vCPU · {memoryText(vm.memory_kb)} · {primaryAddress(vm.ip_addresses)} · {uptimeText(vm.uptime_sec)}
                </p>
              </div>
              <RowActions vm={vm} onChanged={() => query.refetch()} />
            </li>
          ))}
        </ul>
        {/* relative: the screen-reader-only texts inside stay within the scrolled box */}
        <div className="relative hidden overflow-x-auto sm:block">
          <table className="w-full text-left text-sm">
            <thead className="bg-muted text-muted text-xs tracking-wide uppercase">
              <tr>
                <th className="w-10 px-4 py-2.5">
                  <input type="checkbox" aria-label="Select all listed VMs" checked={allListedSelected} onChange={toggleAll} className="h-4 w-4" />
                </th>
                <th className="px-3 py-2.5 font-medium">State</th>
                <th className="px-3 py-2.5 font-medium">Name</th>
                {showHosts && <th className="px-3 py-2.5 font-medium">Host</th>}
                <th className="px-3 py-2.5 font-medium">vCPUs</th>
                <th className="px-3 py-2.5 font-medium">Memory</th>
                <th className="px-3 py-2.5 font-medium">Address</th>
                <th className="px-3 py-2.5 font-medium">Uptime</th>
                <th className="px-3 py-2.5 font-medium">OS</th>
                <th className="px-3 py-2.5">
                  <span className="sr-only">Details and actions</span>
                </th>
              </tr>
            </thead>
            <tbody>
              {query.isPending && (
                <tr>
                  <td colSpan={showHosts ? 10 : 9} className="text-muted px-4 py-10 text-center">
                    Loading virtual machines…
                  </td>
                </tr>
              )}
              {!query.isPending && listed.length === 0 && (
                <tr>
                  <td colSpan={showHosts ? 10 : 9} className="text-muted px-4 py-10 text-center">
                    {all.length === 0 ? "No virtual machines yet." : "No virtual machine matches the filters."}
                  </td>
                </tr>
              )}
              {listed.map((vm) => (
                <tr
                  key={vmKey(vm)}
                  data-testid="vm-row"
                  data-name={vm.name}
                  data-host={vm.host}
                  className="border-theme cursor-pointer border-t transition-colors hover:bg-black/[0.03] dark:hover:bg-white/[0.04]"
                  onClick={() => navigate(detailAddress(vm))}
                >
                  <td className="px-4 py-3" onClick={(event) => event.stopPropagation()}>
                    <input type="checkbox" aria-label={`Select ${vm.name}`} checked={selected.has(vmKey(vm))} onChange={() => toggle(vmKey(vm))} className="h-4 w-4" />
                  </td>
                  <td className="px-3 py-3">
                    <StateBadge state={vm.state} />
                  </td>
                  <td className="px-3 py-3">
                    <div className="font-medium">{vm.name}</div>
                    <div className="text-muted text-xs">
                      CPU {cpuText(vm.cpu_percent)} · {memoryText(vm.memory_kb)}
                    </div>
                  </td>
                  {showHosts && <td className="px-3 py-3" data-testid="vm-host">{vm.host}</td>}
                  <td className="px-3 py-3 tabular-nums">{vm.vcpus}</td>
                  <td className="px-3 py-3 tabular-nums">{memoryText(vm.memory_kb)}</td>
                  <td className="px-3 py-3 font-mono text-xs">{primaryAddress(vm.ip_addresses)}</td>
                  <td className="px-3 py-3 tabular-nums">{uptimeText(vm.uptime_sec)}</td>
                  <td className="text-muted max-w-48 truncate px-3 py-3">{vm.os_info || "Unknown"}</td>
                  <td className="px-3 py-3 text-right whitespace-nowrap" onClick={(event) => event.stopPropagation()}>
                    <Button
                      size="sm"
                      variant="ghost"
                      aria-label={`Details of ${vm.name}`}
                      onClick={(event) => {
                        event.stopPropagation();
                        navigate(detailAddress(vm));
                      }}
                    >
                      Details
                      <ChevronRight aria-hidden="true" className="h-3.5 w-3.5" />
                    </Button>
                    <RowActions vm={vm} onChanged={() => query.refetch()} />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      </Card>
    </>
  );
}
