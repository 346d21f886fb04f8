import { useQuery } from "@tanstack/react-query";
import { ArrowLeft, TerminalSquare } from "lucide-react";
import { api } from "../../api/client";
import { queryKeys } from "../../api/query_keys";
import { useState } from "react";
import { Button } from "../../ui/button";
import { Card } from "../../ui/card";
import { PageHeader } from "../../ui/page_header";
import { navigate } from "../../lib/navigation";
import { SerialTerminal, type ConsoleStatus } from "./serial_terminal";

const STATUS_TEXT: Record<ConsoleStatus, { text: string; colour: string }> = {
  connecting: { text: "Connecting", colour: "bg-amber-500" },
  connected: { text: "Connected", colour: "bg-emerald-500" },
  disconnected: { text: "Disconnected", colour: "bg-slate-400" },
  failed: { text: "Failed", colour: "bg-red-500" },
};

export function ConsolePage() {
  const uuid = new URLSearchParams(window.location.search).get("id") ?? "";
  const [status, setStatus] = useState<ConsoleStatus>("connecting");
  const vm = useQuery({ queryKey: queryKeys.vm(uuid), queryFn: () => api().vm(uuid), enabled: uuid !== "", retry: false });
  if (uuid === "") {
    return (
      <Card className="mx-auto mt-6 max-w-lg p-8 text-center">
        <TerminalSquare aria-hidden="true" className="text-muted mx-auto mb-3 h-10 w-10" />
        <h1 className="text-lg font-semibold">No virtual machine chosen</h1>
        <p className="text-muted mt-1 text-sm">The console needs a VM. Pick one from the list.</p>
        <Button variant="primary" className="mt-5" onClick={() => navigate("/vms")}>
          <ArrowLeft aria-hidden="true" className="h-4 w-4" />
          Back to virtual machines
        </Button>
      </Card>
    );
  }
  const shown = STATUS_TEXT[status];
  return (
    <>
      <PageHeader
        title={vm.data?.name ? `${vm.data.name} · Serial Console` : "Serial Console"}
        description={uuid}
        actions={
          <>
            <span className="surface inline-flex items-center gap-2 rounded-lg border px-3 text-sm" data-testid="console-status">
              <span aria-hidden="true" className={`h-2 w-2 rounded-full ${shown.colour}`} />
              {shown.text}
            </span>
            <Button onClick={() => navigate(`/vms/detail?id=${encodeURIComponent(uuid)}`)}>
              <ArrowLeft aria-hidden="true" className="h-4 w-4" />
              VM details
            </Button>
          </>
        }
      />
      <SerialTerminal uuid={uuid} onStatus={setStatus} />
    </>
  );
}
