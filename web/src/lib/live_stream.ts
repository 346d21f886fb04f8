// One subscription to the server's event stream, and which refresh mode the
// page is in: "live" while the stream is open, "polling" while it is down
// (the pages then refresh on their timers), "connecting" before the first
// answer. A stream the browser gave up on (an HTTP error, a refused
// connection) is opened again after a back-off, asking for what was missed
// with the last event id seen.
export type LiveMode = "connecting" | "live" | "polling";

// The parts of EventSource used here, so tests can drive a stand-in.
export interface EventSourceLike {
  readonly readyState: number;
  onopen: ((event: Event) => void) | null;
  onerror: ((event: Event) => void) | null;
  addEventListener(type: string, listener: (event: MessageEvent) => void): void;
  close(): void;
}

export interface LiveStreamOptions {
  url: string;
  kinds: readonly string[];
  open: (url: string) => EventSourceLike;
  onMode: (mode: LiveMode) => void;
  onEvent: (kind: string, data: string) => void;
  // Called when the stream is back after a gap nobody can replay (no event
  // id was ever seen): everything shown may be stale.
  onResync: () => void;
  setTimer?: (run: () => void, ms: number) => unknown;
  clearTimer?: (timer: unknown) => void;
  firstRetryMs?: number;
  maxRetryMs?: number;
}

const CLOSED = 2;

export class LiveStream {
  private readonly options: Required<LiveStreamOptions>;
  private source: EventSourceLike | null = null;
  private timer: unknown = null;
  private mode: LiveMode = "connecting";
  private lastId = "";
  private retryMs: number;
  private wasDown = false;
  private stopped = false;

  constructor(options: LiveStreamOptions) {
    this.options = {
      setTimer: (run, ms) => setTimeout(run, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      firstRetryMs: 3000,
      maxRetryMs: 30_000,
      ...options,
    };
    this.retryMs = this.options.firstRetryMs;
  }

  get currentMode(): LiveMode {
    return this.mode;
  }

  get lastEventId(): string {
    return this.lastId;
  }

  start(): void {
    this.stopped = false;
    this.connect();
  }

  stop(): void {
    this.stopped = true;
    if (this.timer !== null) this.options.clearTimer(this.timer);
    this.timer = null;
    this.source?.close();
    this.source = null;
  }

  private setMode(mode: LiveMode): void {
    if (mode === this.mode) return;
    this.mode = mode;
    this.options.onMode(mode);
  }

  private connect(): void {
    const { url, kinds } = this.options;
    const address = this.lastId === "" ? url : `${url}${url.includes("?") ? "&" : "?"}lastEventId=${encodeURIComponent(this.lastId)}`;
    const source = this.options.open(address);
    this.source = source;
    source.onopen = () => {
      if (source !== this.source) return;
      this.retryMs = this.options.firstRetryMs;
      const resync = this.wasDown && this.lastId === "";
      this.wasDown = false;
      this.setMode("live");
      if (resync) this.options.onResync();
    };
    source.onerror = () => {
      if (source !== this.source) return;
      this.wasDown = true;
      this.setMode("polling");
      // While CONNECTING the browser retries by itself, sending Last-Event-ID.
      if (source.readyState === CLOSED) this.reopenLater();
    };
    for (const kind of kinds) {
      source.addEventListener(kind, (message) => {
        if (source !== this.source) return;
        if (message.lastEventId) this.lastId = message.lastEventId;
        this.options.onEvent(kind, typeof message.data === "string" ? message.data : "");
      });
    }
  }

  private reopenLater(): void {
    this.source?.close();
    this.source = null;
    if (this.stopped || this.timer !== null) return;
    const delay = this.retryMs;
    this.retryMs = Math.min(this.retryMs * 2, this.options.maxRetryMs);
    this.timer = this.options.setTimer(() => {
      this.timer = null;
      if (!this.stopped) this.connect();
    }, delay);
  }
}
