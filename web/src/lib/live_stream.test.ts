// jsdom has no EventSource: a stand-in with the same surface plays the
// browser's part (open, error with its readyState, named messages).
import { beforeEach, describe, expect, test } from "vitest";
import { LiveStream, type EventSourceLike, type LiveMode } from "./live_stream";

class FakeSource implements EventSourceLike {
  readyState = 0;
  onopen: ((event: Event) => void) | null = null;
  onerror: ((event: Event) => void) | null = null;
  closed = false;
  private readonly listeners = new Map<string, (event: MessageEvent) => void>();
  constructor(readonly url: string) {}
  addEventListener(type: string, listener: (event: MessageEvent) => void) {
    this.listeners.set(type, listener);
  }
  close() {
    this.closed = true;
    this.readyState = 2;
  }
  open() {
    this.readyState = 1;
    this.onopen?.(new Event("open"));
  }
  // The browser retries by itself (CONNECTING) or gives up (CLOSED).
  fail(state: 0 | 2) {
    this.readyState = state;
    this.onerror?.(new Event("error"));
  }
  send(kind: string, id: string, data: string) {
    this.listeners.get(kind)?.(new MessageEvent(kind, { data, lastEventId: id }));
  }
}

let sources: FakeSource[];
let modes: LiveMode[];
let events: Array<[string, string]>;
let resyncs: number;
let timers: Array<{ run: () => void; ms: number; cleared: boolean }>;

function makeStream() {
  return new LiveStream({
    url: "http://host/api/events",
    kinds: ["domain", "reset"],
    open: (url) => {
      const source = new FakeSource(url);
      sources.push(source);
      return source;
    },
    onMode: (mode) => modes.push(mode),
    onEvent: (kind, data) => events.push([kind, data]),
    onResync: () => resyncs++,
    setTimer: (run, ms) => {
      const timer = { run, ms, cleared: false };
      timers.push(timer);
      return timer;
    },
    clearTimer: (timer) => ((timer as { cleared: boolean }).cleared = true),
    firstRetryMs: 1000,
    maxRetryMs: 4000,
  });
}

function fireTimer() {
  const timer = timers.shift();
  if (!timer) throw new Error("no timer pending");
  if (!timer.cleared) timer.run();
  return timer.ms;
}

beforeEach(() => {
  sources = [];
  modes = [];
  events = [];
  resyncs = 0;
  timers = [];
});

describe("LiveStream", () => {
  test("connecting, then live on open; named events are passed on with their data", () => {
    const stream = makeStream();
    stream.start();
    expect(stream.currentMode).toBe("connecting");
    expect(sources.map((source) => source.url)).toEqual(["http://host/api/events"]);
    sources[0].open();
    sources[0].send("domain", "4", '{"id":4}');
    expect(modes).toEqual(["live"]);
    expect(events).toEqual([["domain", '{"id":4}']]);
    expect(stream.lastEventId).toBe("4");
  });

  test("a drop the browser retries: polling until it opens again, no new source, no resync", () => {
    const stream = makeStream();
    stream.start();
    sources[0].open();
    sources[0].send("domain", "9", "{}");
    sources[0].fail(0);
    expect(stream.currentMode).toBe("polling");
    sources[0].open();
    expect(modes).toEqual(["live", "polling", "live"]);
    expect(sources).toHaveLength(1);
    expect(timers).toHaveLength(0);
    expect(resyncs).toBe(0);
  });

  test("a stream the browser gave up on is reopened after a growing back-off, asking for what was missed", () => {
    const stream = makeStream();
    stream.start();
    sources[0].open();
    sources[0].send("domain", "12", "{}");
    sources[0].fail(2);
    expect(stream.currentMode).toBe("polling");
    expect(fireTimer()).toBe(1000);
    expect(sources[1].url).toBe("http://host/api/events?lastEventId=12");
    sources[1].fail(2);
    expect(fireTimer()).toBe(2000);
    sources[2].fail(2);
    expect(fireTimer()).toBe(4000);
    sources[3].fail(2);
    expect(fireTimer()).toBe(4000);
    sources[4].open();
    expect(stream.currentMode).toBe("live");
    expect(resyncs).toBe(0);
    // Back to the first delay once it was open.
    sources[4].fail(2);
    expect(fireTimer()).toBe(1000);
    expect(sources.slice(0, 5).every((source) => source.closed)).toBe(true);
  });

  test("back after a gap with no event id seen: everything is refetched once", () => {
    const stream = makeStream();
    stream.start();
    sources[0].fail(2);
    expect(modes).toEqual(["polling"]);
    fireTimer();
    expect(sources[1].url).toBe("http://host/api/events");
    sources[1].open();
    expect(resyncs).toBe(1);
    sources[1].fail(0);
    sources[1].open();
    expect(resyncs).toBe(2);
  });

  test("the first open after start is no resync", () => {
    makeStream().start();
    sources[0].open();
    expect(resyncs).toBe(0);
  });

  test("stop closes the source and cancels a pending reopen; a stopped stream's source is ignored", () => {
    const stream = makeStream();
    stream.start();
    sources[0].fail(2);
    stream.stop();
    expect(timers[0].cleared).toBe(true);
    fireTimer();
    expect(sources).toHaveLength(1);

    const second = makeStream();
    second.start();
    const source = sources[1];
    second.stop();
    expect(source.closed).toBe(true);
    source.send("domain", "3", "{}");
    source.open();
    expect(events).toEqual([]);
    expect(second.currentMode).toBe("connecting");
  });
});
