import { useQueries } from "@tanstack/react-query";
import { queryKeys } from "../../api/query_keys";
import { Activity, Cable, Cpu, GitFork, LayoutGrid, Network as NetworkIcon, Plus, RefreshCw, Share2 } from "lucide-react";
import { useState } from "react";
import { api, pageHost } from "../../api/client";
import { useAction } from "../../api/mutations";
import { deleteNetwork } from "../../api/resource_actions";
import type { Network } from "../../api/types";
import { LOCAL_HOST } from "../../lib/host_choice";
import { useFallbackRefresh } from "../../frame/live_updates";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";
import { ErrorPanel } from "../../ui/error_panel";
import { PageHeader } from "../../ui/page_header";
import { SectionPanel, SectionTabs } from "../../ui/section_tabs";
import { StatTile } from "../../ui/stat_tile";
import { BridgeTable, InterfaceTable, NetworkTable, PhysicalTable } from "./interface_tables";
import { CreateBridgeDialog, CreateNetworkDialog, NETWORK_CHANGES } from "./network_dialogs";

const PHYSICAL = ["physical", "wireless"];
const VIRTUAL = ["virtual", "tap", "libvirt-bridge"];

function useNetworkingData() {
  const refetchInterval = useFallbackRefresh();
  const [networks, interfaces] = useQueries({
    queries: [
      { queryKey: queryKeys.networks, queryFn: async () => (await api().networks()) ?? [], refetchInterval },
      { queryKey: queryKeys.systemInterfaces, queryFn: async () => (await api().systemInterfaces()) ?? [] },
    ],
  });
  return { networks, interfaces };
}

export function NetworkingPage() {
  const { networks, interfaces } = useNetworkingData();
  // Interfaces and bridges are those of the machine the server runs on
  // (`ip`): another host lists its networks alone.
  const local = pageHost() === LOCAL_HOST;
  const [tab, setTab] = useState("overview");
  const [networkDialog, setNetworkDialog] = useState(false);
  const [bridgeDialog, setBridgeDialog] = useState(false);

  const removal = useAction({
    run: (network: Network) => deleteNetwork(network.name),
    done: (_, network) => ({ title: "Network deleted", text: `${network.name} was removed.` }),
    failed: "Could not delete network",
    invalidates: NETWORK_CHANGES,
  });

  const header = (
    <PageHeader
      title="Networking"
      description="Virtual networks, host interfaces and bridges"
      actions={
        <>
          <Button onClick={() => void Promise.all([networks.refetch(), interfaces.refetch()])} disabled={networks.isPending || interfaces.isPending}>
            <RefreshCw aria-hidden="true" className="h-4 w-4" /> Refresh
          </Button>
          {local && (
            <Button onClick={() => setBridgeDialog(true)} disabled={!interfaces.isSuccess}>
              <GitFork aria-hidden="true" className="h-4 w-4" /> Create bridge
            </Button>
          )}
          <Button variant="primary" onClick={() => setNetworkDialog(true)} disabled={!networks.isSuccess}>
            <Plus aria-hidden="true" className="h-4 w-4" /> Create network
          </Button>
        </>
      }
    />
  );

  const failure = networks.error ?? interfaces.error;
  if (failure) {
    return (
      <>
        {header}
        <ErrorPanel error={failure} title="Could not load networking" />
      </>
    );
  }
  if (!networks.isSuccess || !interfaces.isSuccess) {
    return (
      <>
        {header}
        <p className="text-muted text-sm" role="status">
          Loading networking...
        </p>
      </>
    );
  }

  const all = interfaces.data;
  const physical = all.filter((entry) => PHYSICAL.includes(entry.type));
  const virtual = all.filter((entry) => VIRTUAL.includes(entry.type));
  const bridges = all.filter((entry) => entry.type === "bridge");
  const up = all.filter((entry) => entry.state === "up").length;
  const icon = "h-5 w-5";

  return (
    <>
      {header}
      <SectionTabs
        label="Networking views"
        value={tab}
        onValueChange={setTab}
        tabs={[
          { value: "overview", label: "Overview", icon: <LayoutGrid aria-hidden="true" className="h-4 w-4" /> },
          { value: "physical", label: "Physical", icon: <Cpu aria-hidden="true" className="h-4 w-4" />, count: physical.length },
          { value: "virtual", label: "Virtual", icon: <Share2 aria-hidden="true" className="h-4 w-4" />, count: networks.data.length + virtual.length },
          { value: "bridges", label: "Bridges", icon: <GitFork aria-hidden="true" className="h-4 w-4" />, count: bridges.length },
        ]}
      >
        <SectionPanel value="overview">
          {!local && (
            <p role="status" data-testid="interfaces-local-only" className="text-muted mb-4 text-sm">
              Host interfaces and bridges are listed for the local host only; {pageHost()} shows its virtual networks.
            </p>
          )}
          <section aria-label="Networking summary" className="mb-6 grid grid-cols-2 gap-3 sm:gap-4 xl:grid-cols-4">
            <StatTile testId="tile-interfaces" label="Host interfaces" value={all.length} icon={<Cable aria-hidden="true" className={icon} />} />
            <StatTile testId="tile-up" label="Interfaces up" value={up} detail={`${all.length - up} down`} icon={<Activity aria-hidden="true" className={icon} />} />
            <StatTile testId="tile-bridges" label="Bridges" value={bridges.length} icon={<GitFork aria-hidden="true" className={icon} />} />
            <StatTile testId="tile-networks" label="Virtual networks" value={networks.data.length} detail={`${networks.data.filter((network) => network.is_active).length} active`} icon={<NetworkIcon aria-hidden="true" className={icon} />} />
          </section>
          <Card>
            <CardHeader title="Host interfaces" description="Every network interface of this host, loopback excluded" />
            <div className="mt-4">
              <InterfaceTable label="Host interfaces" interfaces={all} />
            </div>
          </Card>
        </SectionPanel>
        <SectionPanel value="physical">
          <Card>
            <CardHeader title="Physical interfaces" description="Wired and wireless adapters, traffic in bytes and bits" />
            <div className="mt-4">
              <PhysicalTable interfaces={physical} />
            </div>
          </Card>
        </SectionPanel>
        <SectionPanel value="virtual">
          <div className="space-y-6">
            <Card>
              <CardHeader
                title="Virtual networks"
                description="libvirt networks with their host bridge"
                actions={
                  <Button size="sm" onClick={() => setNetworkDialog(true)}>
                    <Plus aria-hidden="true" className="h-3.5 w-3.5" /> Create network
                  </Button>
                }
              />
              <div className="mt-4">
                <NetworkTable networks={networks.data} onDelete={(network) => removal.mutate(network)} />
              </div>
            </Card>
            <Card>
              <CardHeader title="Virtual interfaces" description="VM interfaces, taps and libvirt bridges" />
              <div className="mt-4">
                <InterfaceTable label="Virtual interfaces" interfaces={virtual} />
              </div>
            </Card>
          </div>
        </SectionPanel>
        <SectionPanel value="bridges">
          <Card>
            <CardHeader
              title="Bridges"
              description="Linux bridges on this host"
              actions={
                local && (
                  <Button size="sm" onClick={() => setBridgeDialog(true)}>
                    <Plus aria-hidden="true" className="h-3.5 w-3.5" /> Create bridge
                  </Button>
                )
              }
            />
            <div className="mt-4">
              <BridgeTable bridges={bridges} />
            </div>
          </Card>
        </SectionPanel>
      </SectionTabs>
      <CreateNetworkDialog open={networkDialog} onOpenChange={setNetworkDialog} />
      {local && <CreateBridgeDialog open={bridgeDialog} onOpenChange={setBridgeDialog} candidates={physical} />}
    </>
  );
}
