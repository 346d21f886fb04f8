import { HardDrive, Plus, Trash2 } from "lucide-react";
import { useState } from "react";
import { useAction } from "../../api/mutations";
import { queryKeys } from "../../api/query_keys";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";
import { notifyFailure } from "../../ui/notices";
import { Field, TextInput } from "../vms/form_controls";
import type { VMDetailed } from "../../api/types";
import { attachDisk, detachDisk } from "../vms/requests";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { FormDialog } from "../../ui/form_dialog";

export function StorageTab({ vm }: { vm: VMDetailed }) {
  const [open, setOpen] = useState(false);
  const [path, setPath] = useState("");
  const [target, setTarget] = useState("");
  const disks = vm.disks ?? [];
  const detach = useAction({
    run: (target: string) => detachDisk(vm.uuid, target),
    done: (_, target) => ({ title: "Disk detached", text: `${target} was taken out of ${vm.name}.` }),
    failed: (target) => `Could not detach ${target}`,
    invalidates: [queryKeys.vm(vm.uuid)],
  });
  const attach = useAction({
    run: (disk: { path: string; target: string }) => attachDisk(vm.uuid, disk.path, disk.target),
    done: (_, disk) => ({ title: "Disk attached", text: `${disk.path} as ${disk.target}` }),
    failed: "Could not attach the disk",
    invalidates: [queryKeys.vm(vm.uuid)],
    onDone: () => {
      setOpen(false);
      setPath("");
      setTarget("");
    },
  });

  function add() {
    if (path.trim() === "" || target.trim() === "") {
      notifyFailure("Missing information", new Error("Enter a volume path and a target device."));
      return;
    }
    attach.mutate({ path: path.trim(), target: target.trim() });
  }

  return (
    <Card>
      <CardHeader
        title="Disks"
        description={`${disks.length} attached`}
        actions={
          <FormDialog
            open={open}
            onOpenChange={setOpen}
            trigger={
              <Button size="sm" variant="primary">
                <Plus aria-hidden="true" className="h-3.5 w-3.5" />
                Add disk
              </Button>
            }
            title="Add disk"
            description="Attach an existing volume to this VM."
            submitLabel="Attach disk"
            busy={attach.isPending}
            onSubmit={add}
          >
            <Field label="Volume path" htmlFor="disk-path">
              <TextInput id="disk-path" placeholder="/var/lib/libvirt/images/data.qcow2" value={path} onChange={(e) => setPath(e.target.value)} />
            </Field>
            <Field label="Target device" htmlFor="disk-target" hint="For example vdb">
              <TextInput id="disk-target" placeholder="vdb" value={target} onChange={(e) => setTarget(e.target.value)} />
            </Field>
          </FormDialog>
        }
      />
      <div role="region" aria-label="Disks" tabIndex={0} className="overflow-x-auto p-5 pt-4">
        <table className="w-full text-left text-sm" data-testid="disk-table">
          <thead className="text-muted text-xs tracking-wide uppercase">
            <tr>
              <th className="py-2 pr-3 font-medium">Device</th>
              <th className="py-2 pr-3 font-medium">Kind</th>
              <th className="py-2 pr-3 font-medium">Source</th>
              <th className="py-2 pr-3 font-medium">Size</th>
              <th className="py-2 pr-3 font-medium">Used</th>
              <th className="py-2">
                <span className="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody>
            {disks.length === 0 && (
              <tr>
                <td colSpan={6} className="text-muted py-6 text-center">
                  No disks.
                </td>
              </tr>
            )}
            {disks.map((disk) => (
              <tr key={disk.target_dev + disk.source_path} className="border-theme border-t" data-testid="disk-row">
                <td className="py-3 pr-3 font-mono text-xs font-semibold">
                  <span className="inline-flex items-center gap-2">
                    <HardDrive aria-hidden="true" className="text-muted h-4 w-4" />
                    {disk.target_dev}
                  </span>
                </td>
                <td className="py-3 pr-3">{disk.device || "disk"}</td>
                <td className="text-muted max-w-md truncate py-3 pr-3 font-mono text-xs">{disk.source_path || "—"}</td>
                <td className="text-muted py-3 pr-3">—</td>
                <td className="text-muted py-3 pr-3">—</td>
                <td className="py-3 text-right">
                  <ConfirmDialog
                    trigger={
                      <Button size="sm" variant="ghost" aria-label={`Remove ${disk.target_dev}`} disabled={detach.isPending}>
                        <Trash2 aria-hidden="true" className="h-3.5 w-3.5" />
                      </Button>
                    }
                    title={`Detach ${disk.target_dev} from ${vm.name}?`}
                    description="The disk leaves the running VM and its definition. The volume itself is kept."
                    confirmLabel="Detach disk"
                    onConfirm={() => detach.mutate(disk.target_dev)}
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
