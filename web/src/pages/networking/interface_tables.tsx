import { Cable, Network as NetworkIcon, Trash2 } from "lucide-react";
import type { Network, SystemInterface } from "../../api/resource_types";
import { trafficBits, trafficBytes } from "../../lib/sizes";
import { Button } from "../../ui/button";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { DataTable, EmptyState, Td, Th, Tr } from "../../ui/data_table";
import { StatusPill } from "../../ui/status_pill";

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

function NoInterfaces({ title }: { title: string }) {
  return <EmptyState icon={<Cable aria-hidden="true" className="h-5 w-5" />} title={title} />;
}

// Every host interface: name, type, state, first address, speed, traffic.
export function InterfaceTable({ interfaces, label }: { interfaces: SystemInterface[]; label: string }) {
  if (interfaces.length === 0) return <NoInterfaces title="No interfaces" />;
  return (
    <DataTable label={label}>
      <thead>
        <tr>
          <Th>Name</Th>
          <Th>Type</Th>
          <Th>State</Th>
          <Th>Address</Th>
          <Th>Speed</Th>
          <Th className="text-right">Received</Th>
          <Th className="text-right">Sent</Th>
        </tr>
      </thead>
      <tbody>
        {interfaces.map((entry) => (
          <Tr key={entry.name} data-testid={`interface-${entry.name}`}>
            <Td className="font-medium">{entry.name}</Td>
            <Td>
              <TypeLabel type={entry.type} />
            </Td>
            <Td>
              <StatePill state={entry.state} />
            </Td>
            <Td className="font-mono text-xs">{entry.ip_addresses?.[0] ?? <span className="text-muted">—</span>}</Td>
            <Td className="text-muted whitespace-nowrap">{entry.speed}</Td>
            <Td className="text-right" data-testid="rx">
              <Traffic bytes={entry.rx_bytes} />
            </Td>
            <Td className="text-right" data-testid="tx">
              <Traffic bytes={entry.tx_bytes} />
            </Td>
          </Tr>
        ))}
      </tbody>
    </DataTable>
  );
}

// Physical and wireless interfaces with MAC, MTU, speed and traffic in bytes and bits.
export function PhysicalTable({ interfaces }: { interfaces: SystemInterface[] }) {
  if (interfaces.length === 0) return <NoInterfaces title="No physical interfaces" />;
  return (
    <DataTable label="Physical interfaces">
      <thead>
        <tr>
          <Th>Name</Th>
          <Th>State</Th>
          <Th>MAC address</Th>
          <Th className="text-right">MTU</Th>
          <Th>Speed</Th>
          <Th className="text-right">Received</Th>
          <Th className="text-right">Sent</Th>
        </tr>
      </thead>
      <tbody>
        {interfaces.map((entry) => (
          <Tr key={entry.name} data-testid={`physical-${entry.name}`}>
            <Td className="font-medium">
              {entry.name}
              <span className="text-muted block text-xs">{entry.type}</span>
            </Td>
            <Td>
              <StatePill state={entry.state} />
            </Td>
            <Td className="font-mono text-xs">{entry.mac_address || <span className="text-muted">—</span>}</Td>
            <Td className="text-right tabular-nums">{entry.mtu}</Td>
            <Td className="text-muted whitespace-nowrap">{entry.speed}</Td>
            <Td className="text-right" data-testid="rx">
              <Traffic bytes={entry.rx_bytes} bits />
            </Td>
            <Td className="text-right" data-testid="tx">
              <Traffic bytes={entry.tx_bytes} bits />
            </Td>
          </Tr>
        ))}
      </tbody>
    </DataTable>
  );
}

// Bridge interfaces with their state, addresses, MAC and traffic.
export function BridgeTable({ bridges }: { bridges: SystemInterface[] }) {
  if (bridges.length === 0) return <NoInterfaces title="No bridges" />;
  return (
    <DataTable label="Bridges">
      <thead>
        <tr>
          <Th>Name</Th>
          <Th>State</Th>
          <Th>Addresses</Th>
          <Th>MAC address</Th>
          <Th className="text-right">MTU</Th>
          <Th className="text-right">Received</Th>
          <Th className="text-right">Sent</Th>
        </tr>
      </thead>
      <tbody>
        {bridges.map((entry) => (
          <Tr key={entry.name} data-testid={`bridge-${entry.name}`}>
            <Td className="font-medium">{entry.name}</Td>
            <Td>
              <StatePill state={entry.state} />
            </Td>
            <Td className="font-mono text-xs">{entry.ip_addresses?.join(", ") || <span className="text-muted">—</span>}</Td>
            <Td className="font-mono text-xs">{entry.mac_address || <span className="text-muted">—</span>}</Td>
            <Td className="text-right tabular-nums">{entry.mtu}</Td>
            <Td className="text-right">
              <Traffic bytes={entry.rx_bytes} />
            </Td>
            <Td className="text-right">
              <Traffic bytes={entry.tx_bytes} />
            </Td>
          </Tr>
        ))}
      </tbody>
    </DataTable>
  );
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
          <Th>Persistent</Th>
          <Th className="text-right">
            <span className="sr-only">Actions</span>
          </Th>
        </tr>
      </thead>
      <tbody>
        {networks.map((network) => (
          <Tr key={network.name} data-testid={`network-${network.name}`}>
            <Td className="font-medium">{network.name}</Td>
            <Td>
              <StatusPill tone={network.is_active ? "good" : "neutral"}>{network.is_active ? "Active" : "Inactive"}</StatusPill>
            </Td>
            <Td className="font-mono text-xs" data-testid="network-bridge">
              {network.bridge || <span className="text-muted">—</span>}
            </Td>
            <Td className="text-muted">{network.is_persistent ? "Yes" : "No"}</Td>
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
