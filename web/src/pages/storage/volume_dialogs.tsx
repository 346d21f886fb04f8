import { useState } from "react";
import { api } from "../../api/client";
import { useAction } from "../../api/mutations";
import { queryKeys } from "../../api/query_keys";
import { resizeVolume } from "../../api/resource_actions";
import type { Volume } from "../../api/types";
import { minimumGrowGB, roundedGB } from "../../lib/sizes";
import { FormDialog } from "../../ui/form_dialog";
import { FormField, TextInput } from "../../ui/form_field";

export const DEFAULT_VOLUME_GB = 10;

// What a change of a pool's volumes makes stale: its list, the pools' use, the host's storage.
export const poolChanges = (pool: string) => [queryKeys.volumes(pool), queryKeys.storagePools, queryKeys.hostResources];

// Name and size (GB, default 10) of a new volume in the selected pool.
export function CreateVolumeDialog({
  open,
  onOpenChange,
  pool,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  pool: string;
}) {
  const [name, setName] = useState("");
  const [size, setSize] = useState(String(DEFAULT_VOLUME_GB));
  const sizeGB = Number(size);
  const valid = name.trim() !== "" && Number.isInteger(sizeGB) && sizeGB >= 1;
  const creation = useAction({
    run: (volume: { name: string; sizeGB: number }) => api().createVolume(pool, { Name: volume.name, SizeGB: volume.sizeGB }),
    done: (_, volume) => ({ title: "Volume created", text: `${volume.name} (${volume.sizeGB} GB) was created in ${pool}.` }),
    failed: "Could not create volume",
    invalidates: poolChanges(pool),
    onDone: () => {
      setName("");
      setSize(String(DEFAULT_VOLUME_GB));
      onOpenChange(false);
    },
  });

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
      busy={creation.isPending}
      submitDisabled={!valid}
      onSubmit={() => creation.mutate({ name: name.trim(), sizeGB })}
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
export function EditVolumeDialog({ pool, volume, onClose }: { pool: string | null; volume: Volume | null; onClose: () => void }) {
  return pool && volume ? <EditVolumeForm key={volume.name} pool={pool} volume={volume} onClose={onClose} /> : null;
}

function EditVolumeForm({ pool, volume, onClose }: { pool: string; volume: Volume; onClose: () => void }) {
  const minimum = minimumGrowGB(volume.capacity_b);
  const [size, setSize] = useState(String(minimum));
  const sizeGB = Number(size);
  const valid = Number.isInteger(sizeGB) && sizeGB >= minimum;
  const resize = useAction({
    run: (newSizeGB: number) => resizeVolume(pool, volume.name, newSizeGB),
    done: (_, newSizeGB) => ({ title: "Volume resized", text: `${volume.name} is now ${newSizeGB} GB.` }),
    failed: "Could not resize volume",
    invalidates: poolChanges(pool),
    onDone: onClose,
  });

  return (
    <FormDialog
      open
      onOpenChange={(open) => !open && onClose()}
      title="Edit volume"
      description="Volumes can only grow; the new size is at least the current size."
      submitLabel="Save size"
      busyLabel="Saving..."
      busy={resize.isPending}
      submitDisabled={!valid}
      onSubmit={() => resize.mutate(sizeGB)}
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
