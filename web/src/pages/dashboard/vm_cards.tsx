import { Monitor, Play, RotateCcw, Square } from "lucide-react";
import type { MouseEvent, ReactNode } from "react";
import type { VMAction, VMSummary } from "../../api/types";
import { formatUptime, kibToGB, percent, vmAddressText } from "../../lib/format";
import { hasUptime } from "../../lib/vm_text";
import { navigate } from "../../lib/navigation";
import { StateBadge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";
import { PageLink } from "../../ui/link";
import { Progress } from "../../ui/progress";
import { VMThumbnail } from "./vm_thumbnail";

export const MAX_CARDS = 6;

function ActionButton({ label, onClick, children }: { label: string; onClick: () => void; children: ReactNode }) {
  return (
    <Button
      size="sm"
      aria-label={label}
      onClick={(event: MouseEvent) => {
        event.stopPropagation();
        onClick();
      }}
    >
      {children}
    </Button>
  );
}

function VMCard({ vm, hostMemoryKB, onAction, onConsole }: { vm: VMSummary; hostMemoryKB: number; onAction: (vm: VMSummary, action: VMAction) => void; onConsole: (vm: VMSummary) => void }) {
  const running = vm.state === "Running";
  const open = () => navigate(`/vms/detail?id=${encodeURIComponent(vm.uuid)}`);
  return (
    // A click anywhere on the card is a mouse shortcut; the name's link is the keyboard way.
    // eslint-disable-next-line jsx-a11y/click-events-have-key-events, jsx-a11y/no-noninteractive-element-interactions
    <article
      className="border-theme hover:border-brand-500/60 cursor-pointer rounded-xl border p-4 transition-colors"
      data-testid="vm-card"
      data-uuid={vm.uuid}
      onClick={open}
    >
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <h3 className="truncate font-semibold">
            <PageLink to={`/vms/detail?id=${encodeURIComponent(vm.uuid)}`} onClick={(event) => event.stopPropagation()} className="hover:underline">
              {vm.name}
            </PageLink>
          </h3>
          <p className="text-muted truncate text-xs">{vm.os_info || "Unknown"}</p>
        </div>
        <StateBadge state={vm.state} />
      </div>
      {running && <VMThumbnail uuid={vm.uuid} name={vm.name} />}
      <dl className="mt-3 grid grid-cols-2 gap-x-3 gap-y-1 text-xs">
        <dt className="text-muted">Address</dt>
        <dd className="truncate text-right font-mono">{vmAddressText(vm.ip_addresses, vm.uuid)}</dd>
        <dt className="text-muted">CPU</dt>
        <dd className="text-right tabular-nums">{Math.round(vm.cpu_percent)}%</dd>
        <dt className="text-muted">Memory</dt>
        <dd className="text-right tabular-nums">{kibToGB(vm.memory_kb)} GB</dd>
        <dt className="text-muted">Uptime</dt>
        <dd className="text-right tabular-nums">{hasUptime(vm.state) ? formatUptime(vm.uptime_sec) : "—"}</dd>
      </dl>
      <Progress value={percent(vm.memory_kb, hostMemoryKB)} label={`${vm.name} memory`} className="mt-2" />
      <div className="mt-4 flex flex-wrap gap-2">
        {running ? (
          <>
            <ActionButton label={`Stop ${vm.name}`} onClick={() => onAction(vm, "stop")}>
              <Square aria-hidden="true" className="h-3.5 w-3.5" /> Stop
            </ActionButton>
            <ActionButton label={`Reboot ${vm.name}`} onClick={() => onAction(vm, "reboot")}>
              <RotateCcw aria-hidden="true" className="h-3.5 w-3.5" /> Reboot
            </ActionButton>
          </>
        ) : (
          <ActionButton label={`Start ${vm.name}`} onClick={() => onAction(vm, "start")}>
            <Play aria-hidden="true" className="h-3.5 w-3.5" /> Start
          </ActionButton>
        )}
        <ActionButton label={`Console of ${vm.name}`} onClick={() => onConsole(vm)}>
          <Monitor aria-hidden="true" className="h-3.5 w-3.5" /> Console
        </ActionButton>
      </div>
    </article>
  );
}

export function VMCards(props: { vms: VMSummary[]; hostMemoryKB: number; onAction: (vm: VMSummary, action: VMAction) => void; onConsole: (vm: VMSummary) => void }) {
  const shown = props.vms.slice(0, MAX_CARDS);
  return (
    <Card>
      <CardHeader
        title="Virtual machines"
        description={`${shown.length} of ${props.vms.length} shown`}
        actions={
          <PageLink to="/vms" className="text-brand-600 dark:text-brand-100 text-sm font-medium hover:underline">
            View all
          </PageLink>
        }
      />
      <div className="grid gap-3 p-5 md:grid-cols-2 2xl:grid-cols-3">
        {shown.length === 0 ? (
          <p className="text-muted text-sm">No virtual machines yet.</p>
        ) : (
          shown.map((vm) => <VMCard key={vm.uuid} vm={vm} hostMemoryKB={props.hostMemoryKB} onAction={props.onAction} onConsole={props.onConsole} />)
        )}
      </div>
    </Card>
  );
}
