import { useQueries } from "@tanstack/react-query";
import { hostResourcesQuery, hostStatusQuery } from "../../api/queries";
import { kibToGB } from "../../lib/format";
import { Card, CardHeader } from "../../ui/card";
import { ErrorPanel } from "../../ui/error_panel";
import { PageHeader } from "../../ui/page_header";
import { AccessSettings } from "./access_settings";

export const STORAGE_PATH = "/var/lib/libvirt";

// Host status and host resources, once, by the keys the frame shares.
function useSettings() {
  const [status, resources] = useQueries({ queries: [hostStatusQuery(false), hostResourcesQuery(false)] });
  const error = status.error ?? resources.error;
  const data = status.data && resources.data ? { status: status.data, resources: resources.data } : undefined;
  return { isError: error !== null, error, data };
}

function Field({ label, value, id }: { label: string; value: string; id: string }) {
  return (
    <div className="grid gap-1.5 sm:grid-cols-3 sm:items-center">
      <label htmlFor={id} className="text-sm font-medium">
        {label}
      </label>
      <input
        id={id}
        readOnly
        value={value}
        className="bg-muted border-theme rounded-lg border px-3 py-2 text-sm sm:col-span-2"
      />
    </div>
  );
}

export function SettingsPage() {
  const query = useSettings();
  return (
    <>
      <PageHeader title="Settings" description="System information of this host" />
      {query.isError ? (
        <ErrorPanel error={query.error} title="Could not load system information" />
      ) : !query.data ? (
        <p className="text-muted text-sm" role="status">
          Loading system information...
        </p>
      ) : (
        <Card className="max-w-3xl">
          <CardHeader title="System information" description="Read-only details reported by the host" />
          <div className="space-y-4 p-5">
            <Field id="hostname" label="Host name" value={query.data.status.hostname || "localhost"} />
            <Field id="cpu-cores" label="CPU cores" value={String(query.data.resources.cpu_cores)} />
            <Field id="total-memory" label="Total memory" value={`${kibToGB(query.data.resources.total_memory_kb)} GB`} />
            <Field id="storage-path" label="Storage path" value={STORAGE_PATH} />
          </div>
        </Card>
      )}
      <AccessSettings />
    </>
  );
}
