import type { VMSummary } from "../../api/types";
import { Card, CardHeader } from "../../ui/card";

export function vmCounts(vms: VMSummary[]) {
  const count = (state: string) => vms.filter((vm) => vm.state === state).length;
  return { total: vms.length, running: count("Running"), stopped: count("Shutoff"), paused: count("Paused") };
}

export function VMOverview({ vms }: { vms: VMSummary[] }) {
  const counts = vmCounts(vms);
  const figures = [
    { label: "Total", value: counts.total, key: "total", colour: "" },
    { label: "Running", value: counts.running, key: "running", colour: "" },
    { label: "Stopped", value: counts.stopped, key: "stopped", colour: "" },
    { label: "Paused", value: counts.paused, key: "paused", colour: "" },
  ];
  return (
    <Card>
      <CardHeader title="Virtual machines" description="By state" />
      <dl className="grid grid-cols-4 gap-2 p-5">
        {figures.map((figure) => (
          <div key={figure.key} className="bg-muted rounded-lg p-3 text-center">
            <dd className={`text-2xl font-semibold tabular-nums ${figure.colour}`} data-testid={`vm-count-${figure.key}`}>
              {figure.value}
            </dd>
            <dt className="text-muted mt-1 text-xs">{figure.label}</dt>
          </div>
        ))}
      </dl>
    </Card>
  );
}
