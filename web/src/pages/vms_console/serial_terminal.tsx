// The VM's serial console in a terminal: console details, then a WebSocket
// whose messages are written to the terminal and which carries every keystroke.
import { FitAddon } from "@xterm/addon-fit";
import { Terminal } from "@xterm/xterm";
import "@xterm/xterm/css/xterm.css";
import { AlertTriangle, RotateCw } from "lucide-react";
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import {
  CONNECTED_LINE,
  CONNECTING_LINE,
  HINT_LINE,
  NO_TOKEN_TEXT,
  SOCKET_FAILED_TEXT,
  closeLines,
  consoleDetailsFailure,
  consoleProblem,
  consoleSocketURL,
} from "../../lib/console_socket";
import { Button } from "../../ui/button";
import { ApiError, api } from "../../api/client";
import { fetchSerialConsoleDetails, type ConsoleDetails } from "../vms/requests";

export type ConsoleStatus = "connecting" | "connected" | "disconnected" | "failed";

interface Session {
  terminal: Terminal;
  socket: WebSocket | null;
  connect: () => void;
}

export function SerialTerminal({ uuid, onStatus }: { uuid: string; onStatus?: (status: ConsoleStatus) => void }) {
  const container = useRef<HTMLDivElement>(null);
  const session = useRef<Session | null>(null);
  // Why the session is not running: null while connecting or connected.
  const [ended, setEnded] = useState<{ failed: boolean; problem: string | null } | null>(null);
  const statusRef = useRef(onStatus);
  useLayoutEffect(() => {
    statusRef.current = onStatus;
  });

  useEffect(() => {
    const element = container.current;
    if (!element) return;
    const terminal = new Terminal({
      cursorBlink: true,
      cursorStyle: "block",
      fontSize: 14,
      fontFamily: 'ui-monospace, "DejaVu Sans Mono", "Liberation Mono", Menlo, monospace',
      theme: { background: "#000000", foreground: "#ffffff", cursor: "#ffffff" },
      scrollback: 1000,
      lineHeight: 1.15,
    });
    const fit = new FitAddon();
    terminal.loadAddon(fit);
    terminal.open(element);
    fit.fit();
    (element as HTMLDivElement & { terminal?: Terminal }).terminal = terminal;
    const refit = () => fit.fit();
    window.addEventListener("resize", refit);
    let disposed = false;
    const current: Session = { terminal, socket: null, connect: () => {} };
    session.current = current;

    terminal.onData((data) => {
      if (current.socket?.readyState === WebSocket.OPEN) current.socket.send(data);
    });

    current.connect = async () => {
      setEnded(null);
      statusRef.current?.("connecting");
      current.socket?.close();
      current.socket = null;
      let details: ConsoleDetails;
      try {
        details = await fetchSerialConsoleDetails(uuid);
      } catch (error) {
        const status = error instanceof ApiError ? error.status : 0;
        const text = error instanceof ApiError ? error.body.trim() : error instanceof Error ? error.message : String(error);
        terminal.write(`\x1b[31m${consoleDetailsFailure(status, text)}\x1b[0m\r\n`);
        setEnded({ failed: true, problem: consoleProblem(text) });
        statusRef.current?.("failed");
        return;
      }
      if (disposed) return;
      if (!details.token) {
        terminal.write(`\x1b[31m${NO_TOKEN_TEXT}\x1b[0m\r\n`);
        setEnded({ failed: true, problem: null });
        statusRef.current?.("failed");
        return;
      }
      const path = api().path(details.websocket_path ?? `/api/vms/${encodeURIComponent(uuid)}/serial-console/ws`);
      const socket = new WebSocket(consoleSocketURL(window.location, path, details.token));
      current.socket = socket;
      socket.onopen = () => {
        terminal.write(CONNECTED_LINE);
        terminal.write(HINT_LINE);
        statusRef.current?.("connected");
        terminal.focus();
      };
      let problem: string | null = null;
      socket.onmessage = (event) => {
        if (typeof event.data !== "string") return;
        terminal.write(event.data);
        if (event.data.startsWith("Error: ")) problem = consoleProblem(event.data) ?? problem;
      };
      socket.onclose = (event) => {
        if (disposed || current.socket !== socket) return;
        for (const line of closeLines(event.code, event.reason)) terminal.write(line);
        problem = problem ?? consoleProblem(event.reason);
        setEnded((now) => ({ failed: now?.failed ?? false, problem }));
        statusRef.current?.("disconnected");
      };
      socket.onerror = () => {
        if (disposed || current.socket !== socket) return;
        terminal.write("\r\n\x1b[31mConsole connection error.\x1b[0m\r\n");
        setEnded({ failed: true, problem });
        statusRef.current?.("failed");
      };
    };

    terminal.write(CONNECTING_LINE);
    void current.connect();

    return () => {
      disposed = true;
      window.removeEventListener("resize", refit);
      current.socket?.close();
      terminal.dispose();
      session.current = null;
    };
  }, [uuid]);

  return (
    <div className="space-y-3">
      {ended && (
        <div role="alert" data-testid="console-ended" className="flex items-center justify-between gap-3 rounded-lg border border-red-300 bg-red-50 px-4 py-2.5 text-sm text-red-800 dark:border-red-900 dark:bg-red-950/40 dark:text-red-200">
          <span className="inline-flex items-center gap-2">
            <AlertTriangle aria-hidden="true" className="h-4 w-4 shrink-0" />
            {ended.problem ?? (ended.failed ? SOCKET_FAILED_TEXT : "The console is disconnected.")}
          </span>
          <Button size="sm" onClick={() => session.current?.connect()}>
            <RotateCw aria-hidden="true" className="h-3.5 w-3.5" />
            Reconnect
          </Button>
        </div>
      )}
      <div className="overflow-hidden rounded-xl border border-black bg-black p-2 shadow-inner">
        <div ref={container} data-testid="serial-terminal" className="h-[60vh] min-h-[400px] w-full" />
      </div>
    </div>
  );
}
