// Moving a VM to another host of the registry: the target (the hosts that
// are down cannot be chosen), live for a running VM or cold for a stopped
// one, then the job's progress as its events come, a way to cancel it, the
// failure in plain words, and on success the VM's page on its new host.
// While the move runs the dialog stays open (closing it would hide a job
// that goes on); on close the focus goes back to the button that opened it.
import * as Dialog from "@radix-ui/react-dialog";
import { useQuery } from "@tanstack/react-query";
import { ArrowRightLeft, X } from "lucide-react";
import { useEffect, useRef, useState, type FormEvent, type RefObject } from "react";
import { useAction } from "../../api/mutations";
import { useHosts } from "../../api/queries";
import { queryKeys } from "../../api/query_keys";
import type { HostEntry, MoveJob, VMDetailed } from "../../api/types";
import { failureCause, hypervisorMessage } from "../../lib/error_text";
import { withHost } from "../../lib/host_choice";
import { navigate } from "../../lib/navigation";
import { imageSize } from "../../lib/sizes";
import { Button } from "../../ui/button";
import { notifyOnNextPage } from "../../ui/notices";
import { Progress } from "../../ui/progress";
import { Field, Select } from "./form_controls";
import { cancelJob, fetchJob, startMove } from "./requests";

// While a job runs its record is read again this often: the events show
// each change at once, the reads only make up for one that was missed.
const JOB_POLL_MS = 2000;

type Mode = "live" | "cold";

// Which kinds of move the VM's state allows: live needs it running, cold stopped.
export function allowedModes(state: string): Mode[] {
  if (state === "Running") return ["live"];
  if (state === "Shutoff") return ["cold"];
  return [];
}

// "copying disks · 12.0 MB of 1.0 GB" and the share done in percent.
export function moveProgress(job: Pick<MoveJob, "phase" | "bytesDone" | "bytesTotal">): { text: string; percent: number } {
  if (job.bytesTotal <= 0) return { text: job.phase, percent: 0 };
  return {
    text: `${job.phase} · ${imageSize(job.bytesDone)} of ${imageSize(job.bytesTotal)}`,
    percent: Math.min(100, (job.bytesDone / job.bytesTotal) * 100),
  };
}

export function MoveDialog({
  vm,
  fromHost,
  open,
  onOpenChange,
  onJobChange,
  returnFocusTo,
}: {
  vm: Pick<VMDetailed, "uuid" | "name" | "state">;
  fromHost: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  // Told when a move starts (its id) and when the dialog lets it go (null).
  onJobChange?: (id: string | null) => void;
  returnFocusTo?: RefObject<HTMLElement | null>;
}) {
  const hosts = useHosts();
  const modes = allowedModes(vm.state);
  const [target, setTarget] = useState("");
  const [picked, setMode] = useState<Mode | null>(null);
  // The kind picked while the VM's state allows it, else the one it allows.
  const mode = picked !== null && modes.includes(picked) ? picked : (modes[0] ?? null);
  const [jobID, setJobID] = useState<string | null>(null);
  const job = useQuery({
    queryKey: queryKeys.job(jobID ?? ""),
    queryFn: () => fetchJob(jobID ?? ""),
    enabled: jobID !== null,
    refetchInterval: (query) => (query.state.status !== "error" && (query.state.data === undefined || query.state.data.state === "running") ? JOB_POLL_MS : false),
  });
  const record = jobID !== null ? job.data : undefined;
  const running = jobID !== null && (record === undefined || record.state === "running");

  const start = useAction({
    run: (chosen: { target: string; live: boolean }) => startMove(vm.uuid, chosen, fromHost),
    done: () => null,
    failed: `Could not move ${vm.name}`,
    // The refusal shows in the dialog.
    quietFailure: () => true,
    onDone: (reply) => {
      setJobID(reply.job);
      onJobChange?.(reply.job);
    },
  });
  const cancel = useAction({
    run: (id: string) => cancelJob(id),
    done: () => null,
    failed: "Could not cancel the move",
    invalidates: (id) => [queryKeys.job(id)],
  });

  // Once moved, the VM is shown where it now is (the same UUID on its new host).
  const moved = record?.state === "done" ? record : undefined;
  const left = useRef(false);
  useEffect(() => {
    if (!moved || left.current) return;
    left.current = true;
    const downtime = moved.downtimeMs !== null && moved.downtimeMs !== undefined ? ` (downtime ${moved.downtimeMs} ms)` : "";
    notifyOnNextPage("VM moved", `${vm.name} is now on ${moved.to}${downtime}.`);
    navigate(withHost(`/vms/detail?id=${encodeURIComponent(vm.uuid)}`, moved.to));
  }, [moved, vm.name, vm.uuid]);

  const others: HostEntry[] = (hosts.data ?? []).filter((host) => host.name !== fromHost);
  const chosen = others.find((host) => host.name === target);
  const canStart = chosen !== undefined && chosen.state === "up" && mode !== null && !start.isPending;

  function submit(event: FormEvent) {
    event.preventDefault();
    if (!canStart || mode === null) return;
    start.mutate({ target, live: mode === "live" });
  }

  function changeOpen(next: boolean) {
    if (!next && running) return;
    if (!next) {
      if (jobID !== null) onJobChange?.(null);
      setJobID(null);
      start.reset();
    }
    onOpenChange(next);
  }

  function again() {
    if (jobID !== null) onJobChange?.(null);
    setJobID(null);
    start.reset();
  }

  return (
    <Dialog.Root open={open} onOpenChange={changeOpen}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40 backdrop-blur-[1px]" />
        <Dialog.Content
          data-testid="move-dialog"
          onCloseAutoFocus={(event) => {
            if (!returnFocusTo?.current?.isConnected) return;
            event.preventDefault();
            returnFocusTo.current.focus();
          }}
          className="surface fixed top-1/2 left-1/2 z-50 max-h-[calc(100vh-2rem)] w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 overflow-y-auto rounded-xl border shadow-xl"
        >
          <div className="flex items-start justify-between gap-4 border-b border-theme px-6 py-4">
            <div>
              <Dialog.Title className="text-lg font-semibold">Move {vm.name} to another host</Dialog.Title>
              <Dialog.Description className="text-muted mt-1 text-sm">
                Its disks are copied into the pools of the same names on the target host; once it runs there, it and its disks are removed from {fromHost}.
              </Dialog.Description>
            </div>
            {!running && (
              <Dialog.Close asChild>
                <Button variant="ghost" size="icon" aria-label="Close">
                  <X aria-hidden="true" className="h-4 w-4" />
                </Button>
              </Dialog.Close>
            )}
          </div>
          {jobID === null ? (
            <form onSubmit={submit}>
              <div className="space-y-4 px-6 py-5">
                <Field
                  label="Target host"
                  htmlFor="move-target"
                  hint={others.length === 0 && hosts.isSuccess ? "No other host is registered: add one on the Hosts page." : "A host that is down cannot take the VM."}
                >
                  <Select id="move-target" aria-describedby="move-target-message" value={target} onChange={(event) => setTarget(event.target.value)}>
                    <option value="">Choose a host</option>
                    {others.map((host) => (
                      <option key={host.name} value={host.name} disabled={host.state !== "up"}>
                        {host.state === "up" ? host.name : `${host.name} (down)`}
                      </option>
                    ))}
                  </Select>
                </Field>
                <fieldset className="space-y-2">
                  <legend className="text-sm font-medium">How</legend>
                  <ModeChoice id="move-live" value="live" chosen={mode} allowed={modes} onChoose={setMode} label="Live" hint="the VM goes on running while its memory and disks are copied" />
                  <ModeChoice id="move-cold" value="cold" chosen={mode} allowed={modes} onChoose={setMode} label="Cold" hint="the stopped VM's disks are copied, then it is defined there" />
                  {modes.length === 0 && <p className="text-muted text-xs">Only a running or a stopped VM can be moved ({vm.name} is {vm.state.toLowerCase()}).</p>}
                </fieldset>
                {start.isError && (
                  <p role="alert" data-testid="move-refused" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-800 dark:border-red-900 dark:bg-red-950/40 dark:text-red-200">
                    The move was refused: {failureCause(start.error)}
                  </p>
                )}
              </div>
              <div className="bg-muted flex justify-end gap-2 rounded-b-xl border-t border-theme px-6 py-3">
                <Dialog.Close asChild>
                  <Button>Close</Button>
                </Dialog.Close>
                <Button type="submit" variant="primary" disabled={!canStart}>
                  <ArrowRightLeft aria-hidden="true" className="h-4 w-4" />
                  {start.isPending ? "Starting the move…" : "Move VM"}
                </Button>
              </div>
            </form>
          ) : (
            <JobView
              job={record}
              vmName={vm.name}
              fromHost={fromHost}
              cancelling={cancel.isPending || cancel.isSuccess}
              onCancel={() => cancel.mutate(jobID)}
              onAgain={again}
            />
          )}
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function ModeChoice({
  id,
  value,
  chosen,
  allowed,
  onChoose,
  label,
  hint,
}: {
  id: string;
  value: Mode;
  chosen: Mode | null;
  allowed: Mode[];
  onChoose: (mode: Mode) => void;
  label: string;
  hint: string;
}) {
  const enabled = allowed.includes(value);
  return (
    <label htmlFor={id} className={`flex items-start gap-2 text-sm ${enabled ? "cursor-pointer" : "opacity-60"}`}>
      <input id={id} type="radio" name="move-mode" className="mt-0.5 h-4 w-4" value={value} checked={chosen === value} disabled={!enabled} onChange={() => onChoose(value)} />
      <span>
        <span className="font-medium">{label}</span>: {hint}
      </span>
    </label>
  );
}

function JobView({
  job,
  vmName,
  fromHost,
  cancelling,
  onCancel,
  onAgain,
}: {
  job: MoveJob | undefined;
  vmName: string;
  fromHost: string;
  cancelling: boolean;
  onCancel: () => void;
  onAgain: () => void;
}) {
  const progress = job ? moveProgress(job) : { text: "preparing", percent: 0 };
  const state = job?.state ?? "running";
  return (
    <>
      <div className="space-y-3 px-6 py-5" data-testid="move-job" data-state={state}>
        <p className="text-sm">
          {job ? `${vmName}: ${job.from} → ${job.to}` : `${vmName}: starting`}
        </p>
        <Progress value={state === "done" ? 100 : progress.percent} label="Move progress" neutral />
        <p className="text-muted text-xs" data-testid="move-phase" aria-live="polite">
          {state === "running" ? progress.text : state}
        </p>
        {state === "failed" && (
          <p role="alert" data-testid="move-failure" className="rounded-lg border border-red-200 bg-red-50 px-3 py-2 text-sm text-red-800 dark:border-red-900 dark:bg-red-950/40 dark:text-red-200">
            The move failed: {hypervisorMessage(job?.error ?? "") || "the server gave no reason"}. {vmName} stays on {fromHost}.
          </p>
        )}
        {state === "cancelled" && (
          <p role="status" data-testid="move-cancelled" className="text-sm">
            The move was cancelled: {vmName} stays on {fromHost}.
          </p>
        )}
        {state === "done" && (
          <p role="status" className="text-sm">
            Moved: opening {vmName} on {job?.to}…
          </p>
        )}
      </div>
      <div className="bg-muted flex justify-end gap-2 rounded-b-xl border-t border-theme px-6 py-3">
        {state === "running" ? (
          <Button variant="danger" disabled={cancelling} onClick={onCancel}>
            {cancelling ? "Cancelling…" : "Cancel move"}
          </Button>
        ) : (
          state !== "done" && (
            <>
              <Button onClick={onAgain}>Try again</Button>
              <Dialog.Close asChild>
                <Button variant="primary">Close</Button>
              </Dialog.Close>
            </>
          )
        )}
      </div>
    </>
  );
}
