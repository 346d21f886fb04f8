import { useState } from "react";
import type { Volume } from "../../api/resource_types";
import { minimumGrowGB, roundedGB } from "../../lib/sizes";
import { FormDialog } from "../../ui/form_dialog";
import { FormField, TextInput } from "../../ui/form_field";

export const DEFAULT_VOLUME_GB = 10;

// Name and size (GB, default 10) of a new volume in the selected pool.
export function CreateVolumeDialog({
  open,
  onOpenChange,
  pool,
  onCreate,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  pool: string;
  onCreate: (name: string, sizeGB: number) => Promise<boolean>;
}) {
  const [name, setName] = useState("");
  const [size, setSize] = useState(String(DEFAULT_VOLUME_GB));
  const [busy, setBusy] = useState(false);
  const sizeGB = Number(size);
  const valid = name.trim() !== "" && Number.isInteger(sizeGB) && sizeGB >= 1;

  const submit = async () => {
    setBusy(true);
    const created = await onCreate(name.trim(), sizeGB);
    setBusy(false);
    if (created) {
      setName("");
      setSize(String(DEFAULT_VOLUME_GB));
      onOpenChange(false);
    }
  };

  return (
    <FormDialog
      open={open}
      onOpenChange={onOpenChange}
      title="Create volume"
      description={
        <>
          A new qcow2 volume in pool <span className="font-medium text-[color:var(--text)]">{pool}</span>.
        </>
      }
      submitLabel="Create volume"
      busyLabel="Creating..."
      busy={busy}
      submitDisabled={!valid}
      onSubmit={() => void submit()}
      testId="create-volume-dialog"
    >
      <FormField id="volume-name" label="Name" hint="For example data-disk.qcow2">
        <TextInput id="volume-name" value={name} onChange={(event) => setName(event.target.value)} required placeholder="data-disk.qcow2" />
      </FormField>
      <FormField id="volume-size" label="Size (GB)">
        <TextInput id="volume-size" type="number" min={1} step={1} value={size} onChange={(event) => setSize(event.target.value)} required />
      </FormField>
    </FormDialog>
  );
}

// Grows a volume: the new size starts at, and cannot go below, the current
// size rounded up to whole GB (the server only grows volumes).
export function EditVolumeDialog({
  volume,
  onClose,
  onResize,
}: {
  volume: Volume | null;
  onClose: () => void;
  onResize: (volume: Volume, sizeGB: number) => Promise<boolean>;
}) {
  return volume ? <EditVolumeForm key={volume.name} volume={volume} onClose={onClose} onResize={onResize} /> : null;
}

function EditVolumeForm({ volume, onClose, onResize }: { volume: Volume; onClose: () => void; onResize: (volume: Volume, sizeGB: number) => Promise<boolean> }) {
  const minimum = minimumGrowGB(volume.capacity_b);
  const [size, setSize] = useState(String(minimum));
  const [busy, setBusy] = useState(false);
  const sizeGB = Number(size);
  const valid = Number.isInteger(sizeGB) && sizeGB >= minimum;

  const submit = async () => {
    setBusy(true);
    const resized = await onResize(volume, sizeGB);
    setBusy(false);
    if (resized) onClose();
  };

  return (
    <FormDialog
      open
      onOpenChange={(open) => !open && onClose()}
      title="Edit volume"
      description="Volumes can only grow; the new size is at least the current size."
      submitLabel="Save size"
      busyLabel="Saving..."
      busy={busy}
      submitDisabled={!valid}
      onSubmit={() => void submit()}
      testId="edit-volume-dialog"
    >
      <FormField id="edit-volume-name" label="Name">
        <TextInput id="edit-volume-name" value={volume.name} readOnly />
      </FormField>
      <FormField id="edit-volume-current" label="Current size (GB)">
        <TextInput id="edit-volume-current" value={String(roundedGB(volume.capacity_b))} readOnly />
      </FormField>
      <FormField id="edit-volume-size" label="New size (GB)" hint={`At least ${minimum} GB`} error={valid || size === "" ? undefined : `At least ${minimum} GB`}>
        <TextInput id="edit-volume-size" type="number" min={minimum} step={1} value={size} onChange={(event) => setSize(event.target.value)} required />
      </FormField>
    </FormDialog>
  );
}
