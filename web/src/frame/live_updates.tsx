import { useQueryClient } from "@tanstack/react-query";
import { createContext, useContext, useEffect, useState, type ReactNode } from "react";
import { api } from "../api/client";
import { EVENT_KINDS, invalidateForEvent, parseEvent } from "../api/events";
import { REFRESH_MS } from "../api/queries";
import { LiveStream, type LiveMode } from "../lib/live_stream";

const LiveModeContext = createContext<LiveMode>("polling");

// The page's one subscription to the server's events: each event refetches
// the queries it touches; the mode tells the pages whether to poll.
export function LiveUpdates({ children }: { children: ReactNode }) {
  const client = useQueryClient();
  const [mode, setMode] = useState<LiveMode>(() => (typeof EventSource === "undefined" ? "polling" : "connecting"));

  useEffect(() => {
    if (typeof EventSource === "undefined") return;
    const stream = new LiveStream({
      url: `${window.location.origin}${api().path("/api/events")}`,
      kinds: EVENT_KINDS,
      open: (url) => new EventSource(url, { withCredentials: true }),
      onMode: setMode,
      onEvent: (kind, data) => {
        void invalidateForEvent(client, parseEvent(data) ?? { kind, uuid: "" });
      },
      onResync: () => void client.invalidateQueries(),
    });
    stream.start();
    return () => stream.stop();
  }, [client]);

  return <LiveModeContext.Provider value={mode}>{children}</LiveModeContext.Provider>;
}

export function useLiveMode(): LiveMode {
  return useContext(LiveModeContext);
}

// The timer refresh of pages that events keep current: none while the
// stream is live, the 30-second one otherwise.
export function useFallbackRefresh(): number | false {
  return useLiveMode() === "live" ? false : REFRESH_MS;
}
