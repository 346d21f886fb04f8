// The data columns of the VM table, in their order: each has its header and
// how it shows one VM. The table adds the selection and action columns.
import type { ReactNode } from "react";
import type { VMSummary } from "../../api/types";
import { cpuText, memoryText, primaryAddress, vmUptimeText } from "../../lib/vm_text";
import { StateBadge } from "../../ui/badge";

export interface VMColumn {
  id: string;
  header: string;
  cell: (vm: VMSummary) => ReactNode;
  className?: string;
}

export const VM_COLUMNS: VMColumn[] = [
  { id: "state", header: "State", cell: (vm) => <StateBadge state={vm.state} /> },
  {
    id: "name",
    header: "Name",
    cell: (vm) => (
      <>
        <div className="font-medium">{vm.name}</div>
        <div className="text-muted text-xs">
          CPU {cpuText(vm.cpu_percent)} · {memoryText(vm.memory_kb)}
        </div>
      </>
    ),
  },
  { id: "vcpus", header: "vCPUs", cell: (vm) => vm.vcpus, className: "tabular-nums" },
  { id: "memory", header: "Memory", cell: (vm) => memoryText(vm.memory_kb), className: "tabular-nums" },
  { id: "address", header: "Address", cell: (vm) => primaryAddress(vm.ip_addresses), className: "font-mono text-xs" },
  { id: "uptime", header: "Uptime", cell: (vm) => vmUptimeText(vm), className: "tabular-nums" },
  { id: "os", header: "OS", cell: (vm) => vm.os_info || "Unknown", className: "text-muted max-w-48 truncate" },
];

// In the list of every host, after the name.
export const HOST_COLUMN: VMColumn = { id: "host", header: "Host", cell: (vm) => <span data-testid="vm-host">{vm.host}</span> };
