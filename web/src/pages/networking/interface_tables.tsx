import { Cable, Network as NetworkIcon, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import type { Network, SystemInterface } from "../../api/types";
import { trafficBits, trafficBytes } from "../../lib/sizes";
import { Button } from "../../ui/button";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { DataTable, EmptyState, Td, Th, Tr } from "../../ui/data_table";
import { cn } from "../../ui/cn";
import { StatusPill } from "../../ui/status_pill";
import { useMediaQuery } from "../../ui/use_media_query";

export function StatePill({ state }: { state: string }) {
  return <StatusPill tone={state === "up" ? "good" : "neutral"}>{state}</StatusPill>;
}

function TypeLabel({ type }: { type: string }) {
  return <span className="rounded-md bg-black/5 px-1.5 py-0.5 font-mono text-xs dark:bg-white/10">{type}</span>;
}

function Traffic({ bytes, bits }: { bytes: number; bits?: boolean }) {
  return (
    <span className="tabular-nums">
      {trafficBytes(bytes)}
      {bits && <span className="text-muted block text-xs">{trafficBits(bytes)}</span>}
    </span>
  );
}

// One column of an interface table: its heading, cell and cell attributes.
interface Column {
  header: string;
  align?: "right";
  cellClass?: string;
  testId?: string;
  cell: (entry: SystemInterface) => ReactNode;
}

const none = <span className="text-muted">—</span>;

const COLUMNS = {
  name: { header: "Name", cellClass: "font-medium", cell: (entry) => entry.name },
  nameAndType: {
    header: "Name",
    cellClass: "font-medium",
    cell: (entry) => (
      <>
        {entry.name}
        <span className="text-muted block text-xs">{entry.type}</span>
      </>
    ),
  },
  type: { header: "Type", cell: (entry) => <TypeLabel type={entry.type} /> },
  state: { header: "State", cell: (entry) => <StatePill state={entry.state} /> },
  address: { header: "Address", cellClass: "font-mono text-xs", cell: (entry) => entry.ip_addresses?.[0] ?? none },
  addresses: { header: "Addresses", cellClass: "font-mono text-xs", cell: (entry) => entry.ip_addresses?.join(", ") || none },
  mac: { header: "MAC address", cellClass: "font-mono text-xs", cell: (entry) => entry.mac_address || none },
  mtu: { header: "MTU", align: "right", cellClass: "tabular-nums", cell: (entry) => entry.mtu },
  speed: { header: "Speed", cellClass: "text-muted whitespace-nowrap", cell: (entry) => entry.speed },
} satisfies Record<string, Column>;

function traffic(direction: "rx" | "tx", { bits = false, testId = true } = {}): Column {
  return {
    header: direction === "rx" ? "Received" : "Sent",
    align: "right",
    testId: testId ? direction : undefined,
    cell: (entry) => <Traffic bytes={direction === "rx" ? entry.rx_bytes : entry.tx_bytes} bits={bits} />,
  };
}

// Under 640 px: one card per interface, its first column as the title and
// the others as labelled figures.
function InterfaceCards({ interfaces, label, columns, rowId }: { interfaces: SystemInterface[]; label: string; columns: Column[]; rowId: string }) {
  const [title, ...rest] = columns;
  return (
    <ul aria-label={label} className="divide-y divide-[color:var(--border)] border-theme border-t">
      {interfaces.map((entry) => (
        <li key={entry.name} data-testid={`${rowId}-${entry.name}`} className="px-4 py-3 text-sm">
          <div className={title.cellClass}>{title.cell(entry)}</div>
          <dl className="mt-2 grid grid-cols-[auto_minmax(0,1fr)] gap-x-4 gap-y-1 text-xs">
            {rest.map((column, index) => (
              <div key={index} className="contents">
                <dt className="text-muted">{column.header}</dt>
                <dd className={cn("min-w-0 break-words", column.cellClass)} data-testid={column.testId}>
                  {column.cell(entry)}
                </dd>
              </div>
            ))}
          </dl>
        </li>
      ))}
    </ul>
  );
}

// Interfaces as rows, one cell per column (cards under 640 px); `rowId`
// prefixes each row's test id.
function InterfaceRows({ interfaces, label, columns, rowId, empty }: { interfaces: SystemInterface[]; label: string; columns: Column[]; rowId: string; empty: string }) {
  const wide = useMediaQuery("(min-width: 640px)");
  if (interfaces.length === 0) return <EmptyState icon={<Cable aria-hidden="true" className="h-5 w-5" />} title={empty} />;
  if (!wide) return <InterfaceCards interfaces={interfaces} label={label} columns={columns} rowId={rowId} />;
  return (
    <DataTable label={label}>
      <thead>
        <tr>
          {columns.map((column, index) => (
            <Th key={index} className={column.align === "right" ? "text-right" : undefined}>
              {column.header}
            </Th>
          ))}
        </tr>
      </thead>
      <tbody>
        {interfaces.map((entry) => (
          <Tr key={entry.name} data-testid={`${rowId}-${entry.name}`}>
            {columns.map((column, index) => (
              <Td key={index} className={cn(column.align === "right" && "text-right", column.cellClass)} data-testid={column.testId}>
                {column.cell(entry)}
              </Td>
            ))}
          </Tr>
        ))}
      </tbody>
    </DataTable>
  );
}

// Every host interface: name, type, state, first address, speed, traffic.
export function InterfaceTable({ interfaces, label }: { interfaces: SystemInterface[]; label: string }) {
  const columns = [COLUMNS.name, COLUMNS.type, COLUMNS.state, COLUMNS.address, COLUMNS.speed, traffic("rx"), traffic("tx")];
  return <InterfaceRows interfaces={interfaces} label={label} columns={columns} rowId="interface" empty="No interfaces" />;
}

// Physical and wireless interfaces with MAC, MTU, speed and traffic in bytes and bits.
export function PhysicalTable({ interfaces }: { interfaces: SystemInterface[] }) {
  const columns = [COLUMNS.nameAndType, COLUMNS.state, COLUMNS.mac, COLUMNS.mtu, COLUMNS.speed, traffic("rx", { bits: true }), traffic("tx", { bits: true })];
  return <InterfaceRows interfaces={interfaces} label="Physical interfaces" columns={columns} rowId="physical" empty="No physical interfaces" />;
}

// Bridge interfaces with their state, addresses, MAC and traffic.
export function BridgeTable({ bridges }: { bridges: SystemInterface[] }) {
  const columns = [COLUMNS.name, COLUMNS.state, COLUMNS.addresses, COLUMNS.mac, COLUMNS.mtu, traffic("rx", { testId: false }), traffic("tx", { testId: false })];
  return <InterfaceRows interfaces={bridges} label="Bridges" columns={columns} rowId="bridge" empty="No bridges" />;
}

// The libvirt networks with their state and bridge; every network but
// "default" can be deleted.
export function NetworkTable({ networks, onDelete }: { networks: Network[]; onDelete: (network: Network) => void }) {
  if (networks.length === 0) {
    return <EmptyState icon={<NetworkIcon aria-hidden="true" className="h-5 w-5" />} title="No virtual networks" />;
  }
  return (
    <DataTable label="Virtual networks">
      <thead>
        <tr>
          <Th>Name</Th>
          <Th>State</Th>
          <Th>Bridge</Th>
          <Th className="hidden sm:table-cell">Persistent</Th>
          <Th className="text-right">
            <span className="sr-only">Actions</span>
          </Th>
        </tr>
      </thead>
      <tbody>
        {networks.map((network) => (
          <Tr key={network.name} data-testid={`network-${network.name}`}>
            <Td className="font-medium">
              {network.name}
              {/* Under 640 px the Persistent column folds into the name. */}
              <span className="text-muted block text-xs font-normal sm:hidden">{network.is_persistent ? "Persistent" : "Not persistent"}</span>
            </Td>
            <Td>
              <StatusPill tone={network.is_active ? "good" : "neutral"}>{network.is_active ? "Active" : "Inactive"}</StatusPill>
            </Td>
            <Td className="font-mono text-xs" data-testid="network-bridge">
              {network.bridge || <span className="text-muted">—</span>}
            </Td>
            <Td className="text-muted hidden sm:table-cell">{network.is_persistent ? "Yes" : "No"}</Td>
            <Td className="text-right">
              {network.name !== "default" && (
                <ConfirmDialog
                  title="Delete network?"
                  description={`${network.name} is stopped and removed from libvirt. VMs attached to it lose their connection.`}
                  confirmLabel="Delete"
                  onConfirm={() => onDelete(network)}
                  trigger={
                    <Button variant="ghost" size="icon" aria-label={`Delete ${network.name}`} className="text-red-600 dark:text-red-400">
                      <Trash2 aria-hidden="true" className="h-4 w-4" />
                    </Button>
                  }
                />
              )}
            </Td>
          </Tr>
        ))}
      </tbody>
    </DataTable>
  );
}
