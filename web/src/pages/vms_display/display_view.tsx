// A VM's graphical display through noVNC: the display details (token and
// WebSocket path), then an RFB session drawn into a canvas. The keyboard goes
// to the guest only while the canvas has focus (click it).
import RFB from "@novnc/novnc";
import { Eye, Keyboard, Maximize, RotateCw, Scaling, Send } from "lucide-react";
import { useCallback, useEffect, useRef, useState, type FormEvent } from "react";
import { directRequest } from "../../api/direct";
import { api } from "../../api/client";
import { consoleSocketURL } from "../../lib/console_socket";
import { DISPLAY_STATUS_TEXT, keysymsOfText, type DisplayStatus } from "../../lib/display_keys";
import { Button } from "../../ui/button";
import { StatusPill, type Tone } from "../../ui/status_pill";

interface DisplayDetails {
  token: string;
  websocket_path: string;
}

const STATUS_TONE: Record<DisplayStatus, Tone> = {
  connecting: "warn",
  connected: "good",
  disconnected: "neutral",
  failed: "bad",
};

async function fetchDisplay(uuid: string): Promise<DisplayDetails> {
  const response = await directRequest(`/api/vms/${encodeURIComponent(uuid)}/display`);
  return (await response.json()) as DisplayDetails;
}

export function DisplayView({ uuid, tall = false }: { uuid: string; tall?: boolean }) {
  const frame = useRef<HTMLDivElement>(null);
  const screen = useRef<HTMLDivElement>(null);
  const rfb = useRef<RFB | null>(null);
  const [status, setStatus] = useState<DisplayStatus>("connecting");
  const [problem, setProblem] = useState("");
  const [fit, setFit] = useState(true);
  const [viewOnly, setViewOnly] = useState(false);
  const [text, setText] = useState("");
  const [attempt, setAttempt] = useState(0);
  const [fullscreen, setFullscreen] = useState(false);
  // What a new session starts with; kept current by the effects below.
  const settings = useRef({ fit, viewOnly });

  useEffect(() => {
    let disposed = false;
    fetchDisplay(uuid)
      .then((details) => {
        if (disposed || !screen.current) return;
        const session = new RFB(screen.current, consoleSocketURL(window.location, api().path(details.websocket_path), details.token), {
          shared: true,
        });
        session.scaleViewport = settings.current.fit;
        session.viewOnly = settings.current.viewOnly;
        session.background = "#000000";
        session.addEventListener("connect", () => !disposed && setStatus("connected"));
        session.addEventListener("disconnect", () => {
          if (disposed) return;
          setStatus("disconnected");
          rfb.current = null;
        });
        session.addEventListener("securityfailure", () => !disposed && setStatus("failed"));
        rfb.current = session;
      })
      .catch((error: unknown) => {
        if (disposed) return;
        setStatus("failed");
        setProblem(error instanceof Error ? error.message : String(error));
      });
    return () => {
      disposed = true;
      rfb.current?.disconnect();
      rfb.current = null;
    };
  }, [uuid, attempt]);

  useEffect(() => {
    const changed = () => setFullscreen(document.fullscreenElement === frame.current);
    document.addEventListener("fullscreenchange", changed);
    return () => document.removeEventListener("fullscreenchange", changed);
  }, []);

  useEffect(() => {
    settings.current.fit = fit;
    if (rfb.current) rfb.current.scaleViewport = fit;
  }, [fit]);
  useEffect(() => {
    settings.current.viewOnly = viewOnly;
    if (rfb.current) rfb.current.viewOnly = viewOnly;
  }, [viewOnly]);

  // A new session from the start: a fresh token, the state line reset.
  function reconnect() {
    setStatus("connecting");
    setProblem("");
    setAttempt(attempt + 1);
  }

  const typeText = useCallback(
    (event: FormEvent) => {
      event.preventDefault();
      const session = rfb.current;
      if (!session || viewOnly) return;
      for (const keysym of keysymsOfText(text)) session.sendKey(keysym, null);
      setText("");
      session.focus();
    },
    [text, viewOnly],
  );

  const connected = status === "connected";
  return (
    <div
      ref={frame}
      className={fullscreen ? "flex h-full flex-col gap-3 bg-[color:var(--surface)] p-3" : "space-y-3"}
      data-testid="display-frame"
    >
      <div className="flex flex-wrap items-center gap-2">
        <span data-testid="display-status" data-status={status}>
          <StatusPill tone={STATUS_TONE[status]}>{DISPLAY_STATUS_TEXT[status]}</StatusPill>
        </span>
        <Button size="sm" aria-pressed={fit} onClick={() => setFit(!fit)} title="Scale to fit or show 1:1">
          <Scaling aria-hidden="true" className="h-3.5 w-3.5" />
          {fit ? "Scaled to fit" : "1:1"}
        </Button>
        <Button
          size="sm"
          aria-pressed={fullscreen}
          onClick={() => void (fullscreen ? document.exitFullscreen() : frame.current?.requestFullscreen())}
        >
          <Maximize aria-hidden="true" className="h-3.5 w-3.5" />
          {fullscreen ? "Exit fullscreen" : "Fullscreen"}
        </Button>
        <Button size="sm" disabled={!connected || viewOnly} onClick={() => rfb.current?.sendCtrlAltDel()}>
          <Keyboard aria-hidden="true" className="h-3.5 w-3.5" />
          Ctrl-Alt-Del
        </Button>
        <label className="inline-flex items-center gap-1.5 text-xs font-medium">
          <input type="checkbox" checked={viewOnly} onChange={(event) => setViewOnly(event.target.checked)} />
          <Eye aria-hidden="true" className="h-3.5 w-3.5" />
          View only
        </label>
        <Button size="sm" onClick={reconnect}>
          <RotateCw aria-hidden="true" className="h-3.5 w-3.5" />
          Reconnect
        </Button>
        <form onSubmit={typeText} className="ml-auto flex items-center gap-1.5">
          <label htmlFor={`type-text-${uuid}`} className="text-xs font-medium">
            Type text
          </label>
          <input
            id={`type-text-${uuid}`}
            value={text}
            onChange={(event) => setText(event.target.value)}
            placeholder="Sent as key strokes"
            className="surface h-8 w-56 rounded-lg border px-2 text-xs"
          />
          <Button size="sm" type="submit" disabled={!connected || viewOnly || text === ""}>
            <Send aria-hidden="true" className="h-3.5 w-3.5" />
            Send
          </Button>
        </form>
      </div>
      {problem !== "" && (
        <p role="alert" className="rounded-lg border border-red-300 bg-red-50 px-4 py-2.5 text-sm text-red-800 dark:border-red-900 dark:bg-red-950/40 dark:text-red-200">
          {problem}
        </p>
      )}
      <div
        ref={screen}
        data-testid="display-screen"
        className={`${fullscreen ? "min-h-0 flex-1" : tall ? "h-[calc(100vh-12rem)] min-h-[400px]" : "h-[60vh] min-h-[400px]"} w-full overflow-auto rounded-xl border border-black bg-black`}
      />
      <p className="text-muted text-xs">Click the screen to send the keyboard to the VM; click outside it to take the keyboard back.</p>
    </div>
  );
}
