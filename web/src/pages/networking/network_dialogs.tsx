import { useState } from "react";
import { useAction } from "../../api/mutations";
import { queryKeys } from "../../api/query_keys";
import { createBridge, createNetwork } from "../../api/resource_actions";
import type { SystemInterface } from "../../api/types";
import { defaultBridgeName, interfaceNameProblem } from "../../lib/interface_names";
import { cn } from "../../ui/cn";
import { FormDialog } from "../../ui/form_dialog";
import { FormField, TextInput } from "../../ui/form_field";

export const DEFAULT_BRIDGE = "br0";

// A network adds a bridge to the host's interfaces too.
export const NETWORK_CHANGES = [queryKeys.networks, queryKeys.systemInterfaces];

// A new NAT network: its name and its host bridge, which follows the name
// ("virbr-" + name) until it is edited. The server picks subnet and DHCP range.
export function CreateNetworkDialog({
  open,
  onOpenChange,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  const [name, setName] = useState("");
  const [bridge, setBridge] = useState<string | null>(null);
  const bridgeName = bridge ?? defaultBridgeName(name);
  const nameProblem = name.trim() === "" ? "A name is required" : /[\s/]/.test(name) ? "No spaces or slashes" : null;
  const bridgeProblem = interfaceNameProblem(bridgeName);

  const creation = useAction({
    run: (network: { name: string; bridgeName: string }) => createNetwork(network.name, network.bridgeName),
    done: (_, network) => ({ title: "Network created", text: `${network.name} runs on bridge ${network.bridgeName}.` }),
    failed: "Could not create network",
    invalidates: NETWORK_CHANGES,
    onDone: () => {
      setName("");
      setBridge(null);
      onOpenChange(false);
    },
  });

  return (
    <FormDialog
      open={open}
      onOpenChange={onOpenChange}
      title="Create virtual network"
      description="A NAT network with DHCP; the server chooses its subnet and address range."
      submitLabel="Create network"
      busyLabel="Creating..."
      busy={creation.isPending}
      submitDisabled={nameProblem !== null || bridgeProblem !== null}
      onSubmit={() => creation.mutate({ name: name.trim(), bridgeName })}
      testId="create-network-dialog"
    >
      <FormField id="network-name" label="Name" error={name !== "" ? (nameProblem ?? undefined) : undefined}>
        <TextInput id="network-name" value={name} onChange={(event) => setName(event.target.value)} required placeholder="lab" />
      </FormField>
      <FormField id="network-bridge" label="Bridge name" hint="Host bridge device, at most 15 bytes" error={name !== "" || bridge !== null ? (bridgeProblem ?? undefined) : undefined}>
        <TextInput id="network-bridge" value={bridgeName} onChange={(event) => setBridge(event.target.value)} required />
      </FormField>
    </FormDialog>
  );
}

// A host bridge over chosen physical or wireless ports, spanning tree off by default.
export function CreateBridgeDialog({
  open,
  onOpenChange,
  candidates,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  candidates: SystemInterface[];
}) {
  const [name, setName] = useState(DEFAULT_BRIDGE);
  const [ports, setPorts] = useState<string[]>([]);
  const [stp, setStp] = useState(false);
  const problem = interfaceNameProblem(name);

  const toggle = (port: string) => setPorts((current) => (current.includes(port) ? current.filter((entry) => entry !== port) : [...current, port]));
  const creation = useAction({
    run: (bridge: { name: string; ports: string[]; stp: boolean }) => createBridge(bridge.name, bridge.ports, bridge.stp),
    done: (message, bridge) => ({ title: "Bridge created", text: message || `Bridge ${bridge.name} created.` }),
    failed: "Could not create bridge",
    invalidates: [queryKeys.systemInterfaces],
    onDone: () => {
      setName(DEFAULT_BRIDGE);
      setPorts([]);
      setStp(false);
      onOpenChange(false);
    },
  });

  return (
    <FormDialog
      open={open}
      onOpenChange={onOpenChange}
      title="Create bridge"
      description="A Linux bridge on the host; the chosen ports are enslaved to it. It lasts until the host restarts."
      submitLabel="Create bridge"
      busyLabel="Creating..."
      busy={creation.isPending}
      submitDisabled={problem !== null}
      onSubmit={() => creation.mutate({ name, ports, stp })}
      testId="create-bridge-dialog"
    >
      <FormField id="bridge-name" label="Bridge name" error={problem ?? undefined}>
        <TextInput id="bridge-name" value={name} onChange={(event) => setName(event.target.value)} required />
      </FormField>
      <fieldset className="space-y-2">
        <legend className="mb-1.5 text-sm font-medium">Ports</legend>
        {candidates.length === 0 ? (
          <p className="text-muted text-sm">No physical or wireless interfaces on this host.</p>
        ) : (
          <div className="max-h-48 space-y-1 overflow-y-auto rounded-lg border border-theme p-1">
            {candidates.map((candidate) => (
              <label
                key={candidate.name}
                className={cn(
                  "flex cursor-pointer items-center gap-3 rounded-md px-2.5 py-2 text-sm hover:bg-black/[0.03] dark:hover:bg-white/[0.05]",
                  ports.includes(candidate.name) && "bg-brand-50/70 dark:bg-brand-500/10",
                )}
              >
                <input type="checkbox" className="accent-brand-600 h-4 w-4" checked={ports.includes(candidate.name)} onChange={() => toggle(candidate.name)} />
                <span className="font-medium">{candidate.name}</span>
                <span className="text-muted ml-auto text-xs">
                  {candidate.type} · {candidate.state}
                </span>
              </label>
            ))}
          </div>
        )}
        <p className="text-muted text-xs">A port loses its own addresses while it is part of the bridge.</p>
      </fieldset>
      <label className="flex cursor-pointer items-center justify-between gap-4 rounded-lg border border-theme px-3 py-2.5">
        <span>
          <span className="block text-sm font-medium">Spanning tree (STP)</span>
          <span className="text-muted block text-xs">Prevents loops when several ports reach the same network</span>
        </span>
        <input type="checkbox" role="switch" aria-label="Spanning tree" className="accent-brand-600 h-4 w-4" checked={stp} onChange={(event) => setStp(event.target.checked)} />
      </label>
    </FormDialog>
  );
}
