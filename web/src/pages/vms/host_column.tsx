// The VM list's parts for several hosts: the host filter, and the notice
// naming hosts that are down (their VMs are missing from the list; the
// others show as usual).
import { CircleAlert } from "lucide-react";
import type { DownHost, HostEntry, VMSummary } from "../../api/types";
import { hypervisorMessage } from "../../lib/error_text";
import { FailureText } from "../../ui/notices";
import { Select } from "./form_controls";

// "" keeps every host.
export function byHost<T extends Pick<VMSummary, "host">>(vms: T[], host: string): T[] {
  return host === "" ? vms : vms.filter((vm) => vm.host === host);
}

export function HostFilter({ hosts, value, onChange }: { hosts: HostEntry[]; value: string; onChange: (host: string) => void }) {
  return (
    <div className="w-36">
      <Select aria-label="Host filter" value={value} onChange={(event) => onChange(event.target.value)}>
        <option value="">All hosts</option>
        {hosts.map((host) => (
          <option key={host.name} value={host.name}>
            {host.name}
          </option>
        ))}
      </Select>
    </div>
  );
}

export function DownHostsNotice({ down }: { down: DownHost[] }) {
  if (down.length === 0) return null;
  return (
    <div role="status" data-testid="down-hosts" className="mb-4 flex gap-3 rounded-xl border border-amber-300 bg-amber-50 px-4 py-3 text-sm text-amber-900 dark:border-amber-500/40 dark:bg-amber-500/10 dark:text-amber-200">
      <CircleAlert aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
      <div className="min-w-0">
        <p className="font-medium">{down.length === 1 ? `Host ${down[0].host} is down: its VMs are not listed.` : `${down.length} hosts are down: their VMs are not listed.`}</p>
        <ul className="mt-1 space-y-0.5">
          {down.map((host) => (
            <li key={host.host} data-testid="down-host" data-host={host.host} className="flex flex-wrap gap-x-1 break-words">
              <span className="font-medium">{host.host}:</span> <FailureText cause={hypervisorMessage(host.error)} details={host.error} />
            </li>
          ))}
        </ul>
      </div>
    </div>
  );
}
