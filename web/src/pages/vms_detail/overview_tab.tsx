import { cpuText, memoryText, memoryUsePercent, vmUptimeText } from "../../lib/vm_text";
import { StateBadge } from "../../ui/badge";
import { Card, CardHeader } from "../../ui/card";
import { Progress } from "../../ui/progress";
import type { VMDetailed } from "../../api/types";

export function OverviewTab({ vm }: { vm: VMDetailed }) {
  const use = memoryUsePercent(vm.memory_kb, vm.max_memory_kb);
  const figures = [
    { label: "vCPUs", value: String(vm.vcpus) },
    { label: "Memory", value: memoryText(vm.memory_kb) },
    { label: "Operating system", value: vm.os_info || vm.os || "Unknown" },
    { label: "Uptime", value: vmUptimeText(vm) },
    { label: "CPU", value: cpuText(vm.cpu_percent) },
  ];
  return (
    <div className="grid gap-6 lg:grid-cols-3">
      <Card className="lg:col-span-2">
        <CardHeader title="Overview" description="Configuration and current figures" />
        <dl className="grid gap-3 p-5 sm:grid-cols-3" data-testid="overview">
          <div className="bg-muted rounded-lg p-3">
            <dt className="text-muted text-xs">State</dt>
            <dd className="mt-1" data-testid="overview-state">
              <StateBadge state={vm.state} />
            </dd>
          </div>
          {figures.map((figure) => (
            <div key={figure.label} className="bg-muted rounded-lg p-3">
              <dt className="text-muted text-xs">{figure.label}</dt>
              <dd className="mt-1 truncate text-sm font-semibold tabular-nums">{figure.value}</dd>
            </div>
          ))}
        </dl>
      </Card>
      <Card>
        <CardHeader title="Memory use" description="Current over maximum memory" />
        <div className="space-y-3 p-5">
          <div className="text-3xl font-semibold tabular-nums">{use}%</div>
          <Progress value={use} label="Memory use" />
          <p className="text-muted text-xs">
            {memoryText(vm.memory_kb)} of {memoryText(vm.max_memory_kb)}
          </p>
        </div>
      </Card>
    </div>
  );
}
