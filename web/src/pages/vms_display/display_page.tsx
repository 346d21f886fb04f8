import { ArrowLeft, MonitorPlay } from "lucide-react";
import { navigate } from "../../lib/navigation";
import { Button } from "../../ui/button";
import { Card } from "../../ui/card";
import { PageHeader } from "../../ui/page_header";
import { DisplayView } from "./display_view";

export function DisplayPage() {
  const uuid = new URLSearchParams(window.location.search).get("id") ?? "";
  if (uuid === "") {
    return (
      <Card className="mx-auto mt-6 max-w-lg p-8 text-center">
        <MonitorPlay aria-hidden="true" className="text-muted mx-auto mb-3 h-10 w-10" />
        <h1 className="text-lg font-semibold">No virtual machine chosen</h1>
        <p className="text-muted mt-1 text-sm">The display needs a VM. Pick one from the list.</p>
        <Button variant="primary" className="mt-5" onClick={() => navigate("/vms")}>
          <ArrowLeft aria-hidden="true" className="h-4 w-4" />
          Back to virtual machines
        </Button>
      </Card>
    );
  }
  return (
    <>
      <PageHeader
        title="Display"
        description={uuid}
        actions={
          <Button onClick={() => navigate(`/vms/detail?id=${encodeURIComponent(uuid)}`)}>
            <ArrowLeft aria-hidden="true" className="h-4 w-4" />
            VM details
          </Button>
        }
      />
      <DisplayView uuid={uuid} tall />
    </>
  );
}
