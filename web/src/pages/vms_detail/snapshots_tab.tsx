import { AlertTriangle, Camera, History, Trash2 } from "lucide-react";
import { useState } from "react";
import { useAction } from "../../api/mutations";
import { queryKeys } from "../../api/query_keys";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { notifyFailure } from "../../ui/notices";
import { Field, TextInput } from "../vms/form_controls";
import type { Snapshot, VMDetailed } from "../../api/types";
import { createSnapshot, deleteSnapshot, revertSnapshot } from "../vms/requests";
import { FormDialog } from "../../ui/form_dialog";

function createdText(timestamp: number): string {
  if (!timestamp) return "—";
  const milliseconds = timestamp > 1e12 ? timestamp : timestamp * 1000;
  return new Date(milliseconds).toLocaleString();
}

export function SnapshotsTab({ vm, snapshots }: { vm: VMDetailed; snapshots: Snapshot[] }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [description, setDescription] = useState("");
  const changeable = vm.state === "Shutoff";
  const ofThisVM = [queryKeys.snapshots(vm.uuid), queryKeys.vm(vm.uuid)];

  const creation = useAction({
    run: (snapshot: { name: string; description: string }) => createSnapshot(vm.uuid, snapshot.name, snapshot.description),
    done: () => ({ title: "Snapshot created" }),
    failed: (snapshot) => `Could not create snapshot ${snapshot.name}`,
    invalidates: ofThisVM,
    onDone: () => {
      setOpen(false);
      setName("");
      setDescription("");
    },
  });
  const revert = useAction({
    run: (snapshot: string) => revertSnapshot(vm.uuid, snapshot),
    done: () => ({ title: "Reverted to snapshot" }),
    failed: (snapshot) => `Could not revert to ${snapshot}`,
    invalidates: ofThisVM,
  });
  const removal = useAction({
    run: (snapshot: string) => deleteSnapshot(vm.uuid, snapshot),
    done: () => ({ title: "Snapshot deleted" }),
    failed: (snapshot) => `Could not delete snapshot ${snapshot}`,
    invalidates: ofThisVM,
  });
  const busy = creation.isPending || revert.isPending || removal.isPending;

  function create() {
    if (name.trim() === "") {
      notifyFailure("Missing information", new Error("Enter a snapshot name."));
      return;
    }
    creation.mutate({ name: name.trim(), description: description.trim() });
  }

  return (
    <Card>
      <CardHeader
        title="Snapshots"
        description={`${snapshots.length} taken`}
        actions={
          changeable && (
            <FormDialog
              open={open}
              onOpenChange={setOpen}
              trigger={
                <Button size="sm" variant="primary">
                  <Camera aria-hidden="true" className="h-3.5 w-3.5" />
                  Create snapshot
                </Button>
              }
              title="Create snapshot"
              description="Keep the VM's current disk state under a name."
              submitLabel="Create snapshot"
              busy={busy}
              onSubmit={create}
            >
              <Field label="Name" htmlFor="snapshot-name">
                <TextInput id="snapshot-name" value={name} onChange={(e) => setName(e.target.value)} />
              </Field>
              <Field label="Description" htmlFor="snapshot-description" hint="Optional">
                <TextInput id="snapshot-description" value={description} onChange={(e) => setDescription(e.target.value)} />
              </Field>
            </FormDialog>
          )
        }
      />
      {!changeable && (
        <div role="status" data-testid="snapshot-warning" className="mx-5 mt-4 flex items-start gap-2 rounded-lg border border-amber-300 bg-amber-50 px-4 py-3 text-sm text-amber-900 dark:border-amber-800 dark:bg-amber-950/40 dark:text-amber-200">
          <AlertTriangle aria-hidden="true" className="mt-0.5 h-4 w-4 shrink-0" />
          <span>
            Snapshots can be created and reverted only while the VM is stopped (Shutoff). This VM is {vm.state}.
          </span>
        </div>
      )}
      <div role="region" aria-label="Snapshots" tabIndex={0} className="overflow-x-auto p-5 pt-4">
        <table className="w-full text-left text-sm" data-testid="snapshot-table">
          <thead className="text-muted text-xs tracking-wide uppercase">
            <tr>
              <th className="py-2 pr-3 font-medium">Name</th>
              <th className="py-2 pr-3 font-medium">Description</th>
              <th className="py-2 pr-3 font-medium">Created</th>
              <th className="py-2 text-right font-medium">Actions</th>
            </tr>
          </thead>
          <tbody>
            {snapshots.length === 0 && (
              <tr>
                <td colSpan={4} className="text-muted py-6 text-center">
                  No snapshots.
                </td>
              </tr>
            )}
            {snapshots.map((snapshot) => (
              <tr key={snapshot.name} className="border-theme border-t" data-testid="snapshot-row" data-name={snapshot.name}>
                <td className="py-3 pr-3 font-medium">{snapshot.name}</td>
                <td className="text-muted py-3 pr-3">{snapshot.description || "—"}</td>
                <td className="text-muted py-3 pr-3">{createdText(snapshot.creation_ts)}</td>
                <td className="py-3">
                  <div className="flex justify-end gap-2">
                    {changeable && (
                      <ConfirmDialog
                        trigger={
                          <Button size="sm" disabled={busy}>
                            <History aria-hidden="true" className="h-3.5 w-3.5" />
                            Revert
                          </Button>
                        }
                        title={`Revert to ${snapshot.name}?`}
                        description="The VM's disks return to the state of this snapshot; later changes are lost."
                        confirmLabel="Revert"
                        onConfirm={() => revert.mutate(snapshot.name)}
                      />
                    )}
                    <ConfirmDialog
                      trigger={
                        <Button size="sm" variant="ghost" disabled={busy} aria-label={`Delete snapshot ${snapshot.name}`}>
                          <Trash2 aria-hidden="true" className="h-3.5 w-3.5" />
                        </Button>
                      }
                      title={`Delete snapshot ${snapshot.name}?`}
                      description="The snapshot is removed for good."
                      confirmLabel="Delete"
                      onConfirm={() => removal.mutate(snapshot.name)}
                    />
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </Card>
  );
}
