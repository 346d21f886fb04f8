import { useQueries } from "@tanstack/react-query";
import { queryKeys } from "../../api/query_keys";
import { Network, Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { api } from "../../api/client";
import { useAction } from "../../api/mutations";
import type { AttachNetworkRequest } from "../../api/types";
import { generateMAC, isMAC } from "../../lib/mac_address";
import type { InterfaceLike, NetworkLike } from "../../lib/vm_create";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";
import { notifyFailure } from "../../ui/notices";
import { Field, Select, TextInput, Toggle } from "../vms/form_controls";
import type { VMDetailed } from "../../api/types";
import { attachNetwork, detachInterface } from "../vms/requests";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { FormDialog } from "../../ui/form_dialog";

type Kind = "bridge" | "network" | "direct";
const MODELS = ["virtio", "e1000", "rtl8139"];

function sourcesOf(kind: Kind, networks: NetworkLike[], interfaces: InterfaceLike[]) {
  if (kind === "network") return networks.map((n) => ({ value: n.name, label: `${n.name} (${n.is_active ? "active" : "inactive"})` }));
  const types = kind === "bridge" ? ["bridge", "physical"] : ["physical"];
  return interfaces.filter((i) => types.includes(i.type)).map((i) => ({ value: i.name, label: `${i.name} (${i.type})` }));
}

export function NetworkingTab({ vm }: { vm: VMDetailed }) {
  const [open, setOpen] = useState(false);
  const [kind, setKind] = useState<Kind>("network");
  const [source, setSource] = useState("");
  const [model, setModel] = useState("virtio");
  const [automaticMAC, setAutomaticMAC] = useState(true);
  const [mac, setMAC] = useState(() => generateMAC());
  const [networks, interfaces] = useQueries({
    queries: [
      { queryKey: queryKeys.networks, enabled: open, queryFn: async () => (await api().networks()) ?? [] },
      { queryKey: queryKeys.systemInterfaces, enabled: open, queryFn: async () => (await api().systemInterfaces()) ?? [] },
    ],
  });
  const choices = { isPending: networks.isPending || interfaces.isPending };
  const sources = networks.data && interfaces.data ? sourcesOf(kind, networks.data, interfaces.data) : [];
  const nics = vm.nics ?? [];
  const detach = useAction({
    run: (mac: string) => detachInterface(vm.uuid, mac),
    done: (_, mac) => ({ title: "Network interface detached", text: `${mac} was taken out of ${vm.name}.` }),
    failed: (mac) => `Could not detach ${mac}`,
    invalidates: [queryKeys.vm(vm.uuid)],
  });
  const attach = useAction({
    run: (body: AttachNetworkRequest) => attachNetwork(vm.uuid, body),
    done: (_, body) => ({ title: "Network interface attached", text: `${body.model ?? ""} on ${body.source ?? ""}` }),
    failed: "Could not attach the network interface",
    invalidates: [queryKeys.vm(vm.uuid)],
    onDone: () => {
      setOpen(false);
      reset();
    },
  });

  function reset() {
    setKind("network");
    setSource("");
    setModel("virtio");
    setAutomaticMAC(true);
    setMAC(generateMAC());
  }

  function add() {
    if (source === "" || model === "" || (!automaticMAC && !isMAC(mac))) {
      notifyFailure("Missing information", new Error(automaticMAC ? "Choose a source and a model." : "Choose a source and a model, and enter a MAC address."));
      return;
    }
    attach.mutate({ interfaceType: kind, source, model, ...(automaticMAC ? {} : { macAddress: mac.trim().toLowerCase() }) });
  }

  return (
    <Card>
      <CardHeader
        title="Network interfaces"
        description={`${nics.length} attached`}
        actions={
          <FormDialog
            open={open}
            onOpenChange={setOpen}
            trigger={
              <Button size="sm" variant="primary">
                <Plus aria-hidden="true" className="h-3.5 w-3.5" />
                Add interface
              </Button>
            }
            title="Add network interface"
            description="Connect this VM to another network."
            submitLabel="Attach interface"
            busy={attach.isPending}
            onSubmit={add}
          >
            <Field label="Kind" htmlFor="nic-kind">
              <Select
                id="nic-kind"
                value={kind}
                onChange={(e) => {
                  setKind(e.target.value as Kind);
                  setSource("");
                }}
              >
                <option value="bridge">Bridge to the LAN</option>
                <option value="network">Virtual network</option>
                <option value="direct">Direct attachment</option>
              </Select>
            </Field>
            <Field label="Source" htmlFor="nic-source">
              <Select id="nic-source" value={source} onChange={(e) => setSource(e.target.value)}>
                <option value="">{choices.isPending ? "Loading…" : sources.length === 0 ? "Nothing of this kind" : "Choose a source"}</option>
                {sources.map((entry) => (
                  <option key={entry.value} value={entry.value}>
                    {entry.label}
                  </option>
                ))}
              </Select>
            </Field>
            <Field label="Model" htmlFor="nic-model">
              <Select id="nic-model" value={model} onChange={(e) => setModel(e.target.value)}>
                {MODELS.map((entry) => (
                  <option key={entry} value={entry}>
                    {entry}
                  </option>
                ))}
              </Select>
            </Field>
            <Toggle id="nic-auto-mac" label="Generate the MAC address" checked={automaticMAC} onChange={setAutomaticMAC} />
            {!automaticMAC && (
              <Field label="MAC address" htmlFor="nic-mac">
                <TextInput id="nic-mac" className="font-mono" value={mac} onChange={(e) => setMAC(e.target.value)} />
              </Field>
            )}
          </FormDialog>
        }
      />
      <div role="region" aria-label="Network interfaces" tabIndex={0} className="overflow-x-auto p-5 pt-4">
        <table className="w-full text-left text-sm" data-testid="nic-table">
          <thead className="text-muted text-xs tracking-wide uppercase">
            <tr>
              <th className="py-2 pr-3 font-medium">Name</th>
              <th className="py-2 pr-3 font-medium">Model</th>
              <th className="py-2 pr-3 font-medium">Source</th>
              <th className="py-2 pr-3 font-medium">MAC</th>
              <th className="py-2">
                <span className="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {nics.length === 0 && (
              <tr>
                <td colSpan={5} className="text-muted py-6 text-center">
                  No network interfaces.
                </td>
              </tr>
            )}
            {nics.map((nic, index) => (
              <tr key={nic.mac + index} className="border-theme border-t" data-testid="nic-row">
                <td className="py-3 pr-3 font-semibold">
                  <span className="inline-flex items-center gap-2">
                    <Network aria-hidden="true" className="text-muted h-4 w-4" />
                    eth{index}
                  </span>
                </td>
                <td className="py-3 pr-3">{nic.model || "—"}</td>
                <td className="py-3 pr-3">{nic.source || "—"}</td>
                <td className="py-3 pr-3 font-mono text-xs">{nic.mac}</td>
                <td className="py-3 text-right">
                  <ConfirmDialog
                    trigger={
                      <Button size="sm" variant="ghost" aria-label={`Remove eth${index}`} disabled={detach.isPending}>
                        <Trash2 aria-hidden="true" className="h-3.5 w-3.5" />
                      </Button>
                    }
                    title={`Detach eth${index} from ${vm.name}?`}
                    description={`The interface ${nic.mac} leaves the running VM and its definition.`}
                    confirmLabel="Detach interface"
                    onConfirm={() => detach.mutate(nic.mac)}
                  />
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Card>
  );
}
