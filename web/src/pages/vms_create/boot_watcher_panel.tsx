// Follows the new VM's console until it can be reached: the last lines of
// output, cloud-init's end, SSH readiness and the first reachable address.
import { CheckCircle2, Circle, Copy, Loader2 } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { fetchSerialConsole } from "../../api/direct";
import { BootLog, newWatchState, scanMessage } from "../../lib/boot_watcher";
import { consoleSocketURL } from "../../lib/console_socket";
import { sshCommand } from "../../lib/vm_text";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";
import { notify, notifyFailure } from "../../ui/notices";
import { copyText } from "../vms/copy_text";
import { fetchConsoleStream, type ConsoleDetails } from "../vms/requests";

interface Progress {
  connected: boolean;
  cloudInitDone: boolean;
  sshReady: boolean;
  address: string | null;
}

function Step({ done, active, label, detail }: { done: boolean; active: boolean; label: string; detail?: string }) {
  return (
    <li className="flex items-center gap-2 text-sm">
      {done ? (
        <CheckCircle2 aria-hidden="true" className="h-4 w-4 text-emerald-600 dark:text-emerald-400" />
      ) : active ? (
        <Loader2 aria-hidden="true" className="text-muted h-4 w-4 animate-spin" />
      ) : (
        <Circle aria-hidden="true" className="text-muted h-4 w-4" />
      )}
      <span className={done ? "font-medium" : "text-muted"}>{label}</span>
      {detail && <span className="font-mono text-xs">{detail}</span>}
    </li>
  );
}

export function BootWatcher({ uuid, onAddress }: { uuid: string; onAddress: (address: string) => void }) {
  const [lines, setLines] = useState<string[]>([]);
  const [progress, setProgress] = useState<Progress>({ connected: false, cloudInitDone: false, sshReady: false, address: null });
  const addressCallback = useRef(onAddress);
  useLayoutEffect(() => {
    addressCallback.current = onAddress;
  });
  const logEnd = useRef<HTMLPreElement>(null);

  useEffect(() => {
    const log = new BootLog();
    const state = newWatchState();
    let socket: WebSocket | null = null;
    let ended = false;
    const show = () => setLines(log.text());

    (async () => {
      let path: string;
      let token: string | undefined;
      try {
        path = (await fetchConsoleStream(uuid)).websocket_path;
        // The socket needs the console token, which only the console details carry.
        token = ((await fetchSerialConsole(uuid)) as ConsoleDetails).token;
      } catch {
        return; // no console to follow: the watcher stays silent
      }
      if (ended || !path) return;
      socket = new WebSocket(consoleSocketURL(window.location, path, token));
      socket.onopen = () => {
        log.note("connected to the console");
        show();
        setProgress((current) => ({ ...current, connected: true }));
      };
      socket.onmessage = (event) => {
        if (typeof event.data !== "string") return;
        // Whole lines are scanned: a message may end inside an address.
        const findings = log.received(event.data).flatMap((line) => scanMessage(state, line));
        for (const found of findings) {
          if (found === "cloud-init-finished") log.note("cloud-init finished");
          else if (found === "ssh-ready") log.note("SSH is ready");
          else {
            log.note(`address ${found.address}`);
            addressCallback.current(found.address);
          }
        }
        setProgress((current) => ({ ...current, cloudInitDone: state.cloudInitDone, sshReady: state.sshReady, address: state.address }));
        show();
      };
      socket.onclose = () => {
        if (ended) return;
        log.note("disconnected");
        show();
        setProgress((current) => ({ ...current, connected: false }));
      };
      socket.onerror = () => {
        if (ended) return;
        log.note("console connection error");
        show();
      };
    })();
    return () => {
      ended = true;
      socket?.close();
    };
  }, [uuid]);

  useEffect(() => {
    logEnd.current?.scrollTo({ top: logEnd.current.scrollHeight });
  }, [lines]);

  return (
    <Card>
      <CardHeader title="Boot progress" description="Console output of the new VM, until SSH is ready" />
      <div className="grid gap-5 p-5 lg:grid-cols-[14rem_1fr]">
        <ul className="space-y-2.5" data-testid="boot-steps">
          <Step done={progress.connected || lines.length > 0} active label="Console connected" />
          <Step done={progress.cloudInitDone} active={progress.connected} label="Cloud-init finished" />
          <Step done={progress.sshReady} active={progress.connected} label="SSH ready" />
          <Step done={progress.address !== null} active={progress.connected} label="Address" detail={progress.address ?? undefined} />
        </ul>
        <pre
          ref={logEnd}
          data-testid="boot-log"
          role="log"
          aria-label="Boot log"
          tabIndex={0}
          className="h-72 overflow-auto rounded-lg bg-black p-3 font-mono text-xs leading-relaxed text-slate-100"
        >
          {lines.length === 0 ? "Waiting for console output…" : lines.join("\n")}
        </pre>
      </div>
    </Card>
  );
}

export function CopySSHButton({ address }: { address: string }) {
  return (
    <Button
      variant="primary"
      onClick={async () => {
        try {
          await copyText(sshCommand(address));
          notify("SSH command copied", sshCommand(address));
        } catch (error) {
          notifyFailure("Could not copy the SSH command", error);
        }
      }}
    >
      <Copy aria-hidden="true" className="h-4 w-4" />
      Copy SSH command
    </Button>
  );
}
