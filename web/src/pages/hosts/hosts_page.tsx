// The registered libvirt hosts: state, hypervisor version, VM counts and
// resources where the server gives them, the last error of a host that is
// down; adding and removing hosts. "local" is always there.
import { useQueryClient } from "@tanstack/react-query";
import { Plus, RefreshCw, Server, Trash2 } from "lucide-react";
import { useState } from "react";
import { addHost, removeHost } from "../../api/hosts";
import { useHosts } from "../../api/queries";
import { queryKeys } from "../../api/query_keys";
import type { HostEntry } from "../../api/types";
import { hypervisorMessage } from "../../lib/error_text";
import { formatVersion } from "../../lib/format";
import { ALL_HOSTS, LOCAL_HOST, saveHostChoice, storedHostChoice } from "../../lib/host_choice";
import { memoryText } from "../../lib/vm_text";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { DataTable, EmptyState, Td, Th, Tr } from "../../ui/data_table";
import { ErrorPanel } from "../../ui/error_panel";
import { FailureText, notify, notifyFailure } from "../../ui/notices";
import { PageHeader } from "../../ui/page_header";
import { StatusPill } from "../../ui/status_pill";
import { useMediaQuery } from "../../ui/use_media_query";
import { AddHostDialog } from "./add_host_dialog";

export function vmCountText(host: Pick<HostEntry, "state" | "vms" | "running">): string {
  if (host.state !== "up") return "—";
  return `${host.running} running of ${host.vms}`;
}

// CPUs and memory when the server lists them for the host.
export function resourcesText(host: Pick<HostEntry, "cpu_cores" | "total_memory_kb" | "free_memory_kb">): string {
  const parts: string[] = [];
  if (typeof host.cpu_cores === "number" && host.cpu_cores > 0) parts.push(`${host.cpu_cores} CPUs`);
  if (typeof host.total_memory_kb === "number" && host.total_memory_kb > 0) {
    const free = typeof host.free_memory_kb === "number" ? `, ${memoryText(host.free_memory_kb)} free` : "";
    parts.push(`${memoryText(host.total_memory_kb)}${free}`);
  }
  return parts.length === 0 ? "—" : parts.join(" · ");
}

function HostError({ host }: { host: HostEntry }) {
  if (!host.error) return <span className="text-muted">—</span>;
  return (
    <span className="block text-xs break-words text-red-700 dark:text-red-300">
      <FailureText cause={hypervisorMessage(host.error)} details={host.error} />
    </span>
  );
}

function RemoveButton({ host, onRemove }: { host: HostEntry; onRemove: (host: HostEntry) => void }) {
  if (host.name === LOCAL_HOST) return null;
  return (
    <Button size="sm" variant="ghost" aria-label={`Remove ${host.name}`} data-testid="remove-host" onClick={() => onRemove(host)}>
      <Trash2 aria-hidden="true" className="h-3.5 w-3.5 text-red-600" />
      Remove
    </Button>
  );
}

function HostRow({ host, withResources, onRemove }: { host: HostEntry; withResources: boolean; onRemove: (host: HostEntry) => void }) {
  const up = host.state === "up";
  return (
    <Tr data-testid="host-row" data-host={host.name} data-state={host.state}>
      <Td className="min-w-48">
        <div className="font-medium">{host.name}</div>
        <div className="text-muted font-mono text-xs break-all">{host.uri}</div>
      </Td>
      <Td>
        <StatusPill tone={up ? "good" : "bad"}>{up ? "Up" : "Down"}</StatusPill>
      </Td>
      <Td className="tabular-nums" data-testid="host-version">
        {up && host.version ? formatVersion(host.version) : "—"}
      </Td>
      <Td className="tabular-nums whitespace-nowrap" data-testid="host-vms">
        {vmCountText(host)}
      </Td>
      {withResources && <Td className="text-muted whitespace-nowrap">{resourcesText(host)}</Td>}
      <Td className="max-w-md" data-testid="host-error">
        <HostError host={host} />
      </Td>
      <Td className="text-right">
        <RemoveButton host={host} onRemove={onRemove} />
      </Td>
    </Tr>
  );
}

// Under 640 px: one card per host, every figure of the row in two lines.
function HostCards({ hosts, onRemove }: { hosts: HostEntry[]; onRemove: (host: HostEntry) => void }) {
  return (
    <ul className="divide-y divide-[color:var(--border)] border-theme border-t" aria-label="Hosts">
      {hosts.map((host) => {
        const up = host.state === "up";
        const resources = resourcesText(host);
        return (
          <li key={host.name} data-testid="host-card" data-host={host.name} data-state={host.state} className="px-4 py-3">
            <div className="flex items-center justify-between gap-2">
              <span className="truncate font-medium">{host.name}</span>
              <StatusPill tone={up ? "good" : "bad"}>{up ? "Up" : "Down"}</StatusPill>
            </div>
            <div className="text-muted font-mono text-xs break-all">{host.uri}</div>
            <p className="text-muted mt-1 text-xs">
              <span data-testid="host-vms">{vmCountText(host)}</span>
              {up && host.version && ` · version ${formatVersion(host.version)}`}
              {resources !== "—" && ` · ${resources}`}
            </p>
            {host.error && (
              <div className="mt-1" data-testid="host-error">
                <HostError host={host} />
              </div>
            )}
            {host.name !== LOCAL_HOST && (
              <div className="mt-2 flex justify-end">
                <RemoveButton host={host} onRemove={onRemove} />
              </div>
            )}
          </li>
        );
      })}
    </ul>
  );
}

export function HostsPage() {
  const hosts = useHosts();
  const client = useQueryClient();
  const [adding, setAdding] = useState(false);
  const [removing, setRemoving] = useState<HostEntry | null>(null);
  const list = hosts.data ?? [];
  // The table from 640 px on, a card list below (one of them in the document).
  const wide = useMediaQuery("(min-width: 640px)");

  const refresh = () => client.invalidateQueries({ queryKey: queryKeys.hosts });

  const add = async (name: string, uri: string): Promise<boolean> => {
    try {
      await addHost(name, uri);
    } catch (error) {
      notifyFailure(`Could not add ${name}`, error);
      return false;
    }
    notify("Host added", `${name} is registered at ${uri}.`);
    await refresh();
    return true;
  };

  const remove = async (host: HostEntry) => {
    try {
      await removeHost(host.name);
    } catch (error) {
      notifyFailure(`Could not remove ${host.name}`, error);
      return;
    }
    // A choice of a host that is gone falls back to every host.
    if (storedHostChoice() === host.name) saveHostChoice(ALL_HOSTS);
    notify("Host removed", `${host.name} is no longer managed here; its VMs are left as they are.`);
    await refresh();
  };

  const header = (
    <PageHeader
      title="Hosts"
      description="The libvirt hosts this server manages"
      actions={
        <>
          <Button onClick={() => void hosts.refetch()} disabled={hosts.isFetching}>
            <RefreshCw aria-hidden="true" className="h-4 w-4" /> Refresh
          </Button>
          <Button variant="primary" onClick={() => setAdding(true)} disabled={!hosts.isSuccess}>
            <Plus aria-hidden="true" className="h-4 w-4" /> Add host
          </Button>
        </>
      }
    />
  );

  if (hosts.isError) {
    return (
      <>
        {header}
        <ErrorPanel error={hosts.error} title="Could not load hosts" />
      </>
    );
  }

  const down = list.filter((host) => host.state !== "up").length;
  const withResources = list.some((host) => resourcesText(host) !== "—");
  return (
    <>
      {header}
      <Card>
        <CardHeader
          title="Registered hosts"
          description={hosts.isSuccess ? `${list.length} ${list.length === 1 ? "host" : "hosts"}, ${down === 0 ? "all up" : `${down} down`}` : undefined}
        />
        <div className="mt-4">
          {hosts.isPending ? (
            <p className="text-muted px-5 pb-5 text-sm" role="status">
              Loading hosts...
            </p>
          ) : list.length === 0 ? (
            <EmptyState icon={<Server aria-hidden="true" className="h-5 w-5" />} title="No hosts" />
          ) : !wide ? (
            <HostCards hosts={list} onRemove={setRemoving} />
          ) : (
            <DataTable label="Hosts">
              <thead>
                <tr>
                  <Th>Host</Th>
                  <Th>State</Th>
                  <Th>Version</Th>
                  <Th>VMs</Th>
                  {withResources && <Th>Resources</Th>}
                  <Th>Last error</Th>
                  <Th>
                    <span className="sr-only">Actions</span>
                  </Th>
                </tr>
              </thead>
              <tbody>
                {list.map((host) => (
                  <HostRow key={host.name} host={host} withResources={withResources} onRemove={setRemoving} />
                ))}
              </tbody>
            </DataTable>
          )}
        </div>
      </Card>
      <AddHostDialog open={adding} onOpenChange={setAdding} taken={list.map((host) => host.name)} onAdd={add} />
      <ConfirmDialog
        open={removing !== null}
        onOpenChange={(open) => {
          if (!open) setRemoving(null);
        }}
        title={`Remove ${removing?.name ?? ""}?`}
        description="The host leaves this server's registry. Its VMs, storage and networks stay as they are on it."
        confirmLabel="Remove host"
        onConfirm={() => {
          if (removing) void remove(removing);
        }}
      />
    </>
  );
}
