import { HardDrive, Pencil, Trash2 } from "lucide-react";
import type { Volume } from "../../api/types";
import { storageSize } from "../../lib/sizes";
import { Button } from "../../ui/button";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { DataTable, EmptyState, Td, Th, Tr } from "../../ui/data_table";
import { Tooltip } from "../../ui/tooltip";

// The volumes of the selected pool with an edit and a delete button each;
// `withPath` adds the path column of the all-volumes view.
export function VolumeTable({
  volumes,
  label,
  withPath = false,
  loading = false,
  onEdit,
  onDelete,
}: {
  volumes: Volume[];
  label: string;
  withPath?: boolean;
  loading?: boolean;
  onEdit: (volume: Volume) => void;
  onDelete: (volume: Volume) => void;
}) {
  if (volumes.length === 0) {
    return (
      <EmptyState icon={<HardDrive aria-hidden="true" className="h-5 w-5" />} title={loading ? "Loading volumes..." : "No volumes"}>
        {loading ? null : "This pool holds no volumes yet. Create one to give VMs extra disks."}
      </EmptyState>
    );
  }
  return (
    <DataTable label={label}>
      <thead>
        <tr>
          <Th>Name</Th>
          {withPath && <Th>Path</Th>}
          <Th>Format</Th>
          <Th className="text-right">Capacity</Th>
          <Th className="text-right">
            <span className="sr-only">Actions</span>
          </Th>
        </tr>
      </thead>
      <tbody>
        {volumes.map((volume) => (
          <Tr key={volume.name} data-testid={`volume-${volume.name}`}>
            <Td className="font-medium">
              <span className="inline-flex items-center gap-2">
                <HardDrive aria-hidden="true" className="text-muted h-4 w-4 shrink-0" />
                {volume.name}
              </span>
            </Td>
            {withPath && <Td className="text-muted font-mono text-xs break-all">{volume.path}</Td>}
            <Td>
              <span className="rounded-md bg-black/5 px-1.5 py-0.5 font-mono text-xs dark:bg-white/10">qcow2</span>
            </Td>
            <Td className="text-right tabular-nums" data-testid="volume-capacity">
              {storageSize(volume.capacity_b)}
            </Td>
            <Td className="text-right whitespace-nowrap">
              <Tooltip label="Grow volume">
                <Button variant="ghost" size="icon" aria-label={`Edit ${volume.name}`} onClick={() => onEdit(volume)}>
                  <Pencil aria-hidden="true" className="h-4 w-4" />
                </Button>
              </Tooltip>
              <ConfirmDialog
                title="Delete volume?"
                description={`${volume.name} and its data are removed from the pool. This cannot be undone.`}
                confirmLabel="Delete"
                onConfirm={() => onDelete(volume)}
                trigger={
                  <Button variant="ghost" size="icon" aria-label={`Delete ${volume.name}`} className="text-red-600 dark:text-red-400">
                    <Trash2 aria-hidden="true" className="h-4 w-4" />
                  </Button>
                }
              />
            </Td>
          </Tr>
        ))}
      </tbody>
    </DataTable>
  );
}
