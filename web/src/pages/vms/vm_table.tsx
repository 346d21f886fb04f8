// The VM list drawn two ways: a table of the given columns, and under 640 px a
// card per VM. When `virtual`, only the rows in the window and a margin around
// it are in the document (ui/use_row_window.ts); the selection, the order and
// the filter belong to the page and cover every VM.
import { ChevronRight } from "lucide-react";
import { useRef, type ReactNode } from "react";
import type { VMSummary } from "../../api/types";
import { navigate } from "../../lib/navigation";
import { memoryText, primaryAddress, vmUptimeText } from "../../lib/vm_text";
import { StateBadge } from "../../ui/badge";
import { Button } from "../../ui/button";
import { PageLink } from "../../ui/link";
import { useRowWindow } from "../../ui/use_row_window";
import { withHost } from "../../lib/host_choice";
import type { VMColumn } from "./vm_columns";
import { vmKey } from "./vm_list_source";

// A VM of another host opens on its host.
export function detailAddress(vm: VMSummary): string {
  return withHost(`/vms/detail?id=${encodeURIComponent(vm.uuid)}`, vm.host);
}

interface ListProps {
  vms: VMSummary[];
  virtual: boolean;
  selected: ReadonlySet<string>;
  onToggle: (uuid: string) => void;
  actions: (vm: VMSummary) => ReactNode;
}

// The rows around the one the focus went into.
function revealFocused(reveal: (index: number) => void, target: EventTarget) {
  const row = target instanceof HTMLElement ? target.closest<HTMLElement>("[data-row-index]") : null;
  if (row) reveal(Number(row.dataset.rowIndex));
}

// Empty space standing in for the rows that are not drawn.
function Spacer({ height, span }: { height: number; span: number }) {
  if (height <= 0) return null;
  return (
    <tr aria-hidden="true" data-testid="vm-rows-spacer">
      <td colSpan={span} style={{ height, padding: 0, border: 0 }} />
    </tr>
  );
}

export function VMTable({
  vms,
  virtual,
  columns,
  selected,
  onToggle,
  allSelected,
  onToggleAll,
  actions,
  placeholder,
}: ListProps & { columns: VMColumn[]; allSelected: boolean; onToggleAll: () => void; placeholder: string | null }) {
  const body = useRef<HTMLTableSectionElement>(null);
  const rows = useRowWindow(body, vms.length, virtual);
  const span = columns.length + 2;
  return (
    // relative: the screen-reader-only texts inside stay within the scrolled box
    <div className="relative overflow-x-auto">
      <table className="w-full text-left text-sm" aria-rowcount={vms.length + 1}>
        <thead className="bg-muted text-muted text-xs tracking-wide uppercase">
          <tr aria-rowindex={1}>
            <th className="w-10 px-4 py-2.5">
              <input type="checkbox" aria-label="Select all listed VMs" checked={allSelected} onChange={onToggleAll} className="h-4 w-4" />
            </th>
            {columns.map((column) => (
              <th key={column.id} className="px-3 py-2.5 font-medium">
                {column.header}
              </th>
            ))}
            <th className="px-3 py-2.5">
              <span className="sr-only">Details and actions</span>
            </th>
          </tr>
        </thead>
        <tbody ref={body} onFocus={(event) => revealFocused(rows.reveal, event.target)}>
          {placeholder !== null && (
            <tr>
              <td colSpan={span} className="text-muted px-4 py-10 text-center">
                {placeholder}
              </td>
            </tr>
          )}
          <Spacer height={rows.before} span={span} />
          {vms.slice(rows.start, rows.end).map((vm, offset) => (
            <tr
              key={vmKey(vm)}
              data-testid="vm-row"
              data-name={vm.name}
              data-host={vm.host}
              data-virtual-row
              data-row-index={rows.start + offset}
              aria-rowindex={rows.start + offset + 2}
              className="border-theme cursor-pointer border-t transition-colors hover:bg-black/[0.03] dark:hover:bg-white/[0.04]"
              onClick={() => navigate(detailAddress(vm))}
            >
              <td className="px-4 py-3" onClick={(event) => event.stopPropagation()}>
                <input type="checkbox" aria-label={`Select ${vm.name}`} checked={selected.has(vmKey(vm))} onChange={() => onToggle(vmKey(vm))} className="h-4 w-4" />
              </td>
              {columns.map((column) => (
                <td key={column.id} className={column.className ? `px-3 py-3 ${column.className}` : "px-3 py-3"}>
                  {column.cell(vm)}
                </td>
              ))}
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
                {actions(vm)}
              </td>
            </tr>
          ))}
          <Spacer height={rows.after} span={span} />
        </tbody>
      </table>
    </div>
  );
}

export function VMCardList({ vms, virtual, selected, onToggle, actions }: ListProps) {
  const list = useRef<HTMLUListElement>(null);
  const rows = useRowWindow(list, vms.length, virtual);
  return (
    <ul
      ref={list}
      onFocus={(event) => revealFocused(rows.reveal, event.target)}
      className="divide-y divide-[color:var(--border)] border-theme border-t"
      aria-label="Virtual machines"
      style={virtual ? { paddingTop: rows.before, paddingBottom: rows.after } : undefined}
    >
      {vms.slice(rows.start, rows.end).map((vm, offset) => (
        <li key={vmKey(vm)} data-testid="vm-list-card" data-name={vm.name} data-host={vm.host} data-virtual-row data-row-index={rows.start + offset} aria-setsize={vms.length} aria-posinset={rows.start + offset + 1} className="flex items-start gap-3 px-4 py-3">
          <input type="checkbox" aria-label={`Select ${vm.name}`} checked={selected.has(vmKey(vm))} onChange={() => onToggle(vmKey(vm))} className="mt-1 h-4 w-4" />
          <div className="min-w-0 flex-1">
            <div className="flex items-center justify-between gap-2">
              <PageLink to={detailAddress(vm)} className="truncate font-medium hover:underline">
                {vm.name}
              </PageLink>
              <StateBadge state={vm.state} />
            </div>
            <p className="text-muted mt-1 text-xs">
              {vm.host !== undefined && `${vm.host} · `}
              {vm.vcpus} vCPU · {memoryText(vm.memory_kb)} · {primaryAddress(vm.ip_addresses)} · {vmUptimeText(vm)}
            </p>
          </div>
          {actions(vm)}
        </li>
      ))}
    </ul>
  );
}
