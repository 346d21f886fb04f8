// The menu of one VM in the list: start, stop, force stop, reboot, console,
// delete. Force stop and delete ask first; the focus comes back to the menu's
// button when a dialog closes.
import * as Menu from "@radix-ui/react-dropdown-menu";
import { useMutation } from "@tanstack/react-query";
import { MoreHorizontal, Play, Power, RotateCcw, Square, TerminalSquare, Trash2 } from "lucide-react";
import { useRef, useState, type ReactNode } from "react";
import { sendVMAction } from "../../api/direct";
import type { PowerAction, VMSummary } from "../../api/types";
import { openConsoleWindow } from "../../lib/navigation";
import { Button } from "../../ui/button";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { notify, notifyFailure } from "../../ui/notices";
import { deleteVM } from "./requests";

const DONE: Record<PowerAction, string> = { start: "started", stop: "asked to shut down", reboot: "rebooted", "force-stop": "force stopped" };

const itemClass =
  "flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[disabled]:cursor-default data-[disabled]:opacity-50 data-[highlighted]:bg-black/5 dark:data-[highlighted]:bg-white/10";

function Item({ onSelect, disabled, children, testId }: { onSelect: () => void; disabled?: boolean; children: ReactNode; testId: string }) {
  return (
    <Menu.Item className={itemClass} disabled={disabled} onSelect={onSelect} data-testid={testId}>
      {children}
    </Menu.Item>
  );
}

export function RowActions({ vm, onChanged }: { vm: VMSummary; onChanged: () => Promise<unknown> }) {
  const opener = useRef<HTMLButtonElement>(null);
  const [asking, setAsking] = useState<"force-stop" | "delete" | null>(null);
  const [deleteDisks, setDeleteDisks] = useState(false);
  const running = vm.state === "Running";

  const action = useMutation({
    mutationFn: (chosen: PowerAction) => sendVMAction(vm.uuid, chosen, vm.host),
    onSuccess: async (_, chosen) => {
      notify(`${vm.name} ${DONE[chosen]}`);
      await onChanged();
    },
    onError: (error, chosen) => notifyFailure(`Could not ${chosen === "force-stop" ? "force stop" : chosen} ${vm.name}`, error),
  });
  const removal = useMutation({
    mutationFn: () => deleteVM(vm.uuid, deleteDisks, vm.host),
    onSuccess: async () => {
      notify("VM deleted", deleteDisks ? `${vm.name} and its disks were deleted.` : `${vm.name} was deleted; its disks are kept.`);
      await onChanged();
    },
    onError: (error) => notifyFailure(`Could not delete ${vm.name}`, error),
  });
  const busy = action.isPending || removal.isPending;

  return (
    <>
      <Menu.Root>
        <Menu.Trigger asChild>
          <Button ref={opener} size="icon" variant="ghost" aria-label={`Actions for ${vm.name}`} data-testid="row-menu" disabled={busy}>
            <MoreHorizontal aria-hidden="true" className="h-4 w-4" />
          </Button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content align="end" sideOffset={4} className="surface z-50 min-w-44 rounded-lg border p-1 text-sm shadow-lg">
            <Item testId="row-start" disabled={running} onSelect={() => action.mutate("start")}>
              <Play aria-hidden="true" className="h-4 w-4" /> Start
            </Item>
            <Item testId="row-stop" disabled={!running} onSelect={() => action.mutate("stop")}>
              <Square aria-hidden="true" className="h-4 w-4" /> Stop
            </Item>
            <Item testId="row-force-stop" disabled={vm.state === "Shutoff"} onSelect={() => setAsking("force-stop")}>
              <Power aria-hidden="true" className="h-4 w-4" /> Force stop…
            </Item>
            <Item testId="row-reboot" disabled={!running} onSelect={() => action.mutate("reboot")}>
              <RotateCcw aria-hidden="true" className="h-4 w-4" /> Reboot
            </Item>
            <Item testId="row-console" onSelect={() => openConsoleWindow(vm.uuid, undefined, vm.host)}>
              <TerminalSquare aria-hidden="true" className="h-4 w-4" /> Console
            </Item>
            <Menu.Separator className="my-1 h-px bg-[color:var(--border)]" />
            <Item testId="row-delete" onSelect={() => setAsking("delete")}>
              <Trash2 aria-hidden="true" className="h-4 w-4 text-red-600" /> Delete…
            </Item>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
      <ConfirmDialog
        open={asking === "force-stop"}
        onOpenChange={(open) => setAsking(open ? "force-stop" : null)}
        returnFocusTo={opener}
        title={`Force stop ${vm.name}?`}
        description="The VM is switched off at once, like pulling its plug: unsaved data in the guest is lost."
        confirmLabel="Force stop"
        onConfirm={() => action.mutate("force-stop")}
      />
      <ConfirmDialog
        open={asking === "delete"}
        onOpenChange={(open) => setAsking(open ? "delete" : null)}
        returnFocusTo={opener}
        title={`Delete ${vm.name}?`}
        description="The VM's definition is removed. This cannot be undone."
        confirmLabel="Delete VM"
        onConfirm={() => removal.mutate()}
      >
        <label htmlFor={`delete-disks-${vm.uuid}`} className="inline-flex cursor-pointer items-center gap-2 text-sm font-medium">
          <input id={`delete-disks-${vm.uuid}`} type="checkbox" className="h-4 w-4" checked={deleteDisks} onChange={(event) => setDeleteDisks(event.target.checked)} />
          Also delete its disks
        </label>
      </ConfirmDialog>
    </>
  );
}
