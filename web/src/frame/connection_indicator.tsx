import type { LiveMode } from "../lib/live_stream";
import { cn } from "../ui/cn";

const MODE_TEXT: Record<LiveMode, { label: string; detail: string }> = {
  live: { label: "Live", detail: "Live updates: changes show as they happen" },
  polling: { label: "Polling", detail: "Live updates unavailable: refreshing every 30 seconds" },
  connecting: { label: "Connecting", detail: "Connecting to live updates; refreshing every 30 seconds meanwhile" },
};

// Whether the server answers, how the page stays current (live events or the
// 30-second refresh), and the number of VMs it lists.
export function ConnectionIndicator({ count, loading, failed, mode }: { count: number; loading: boolean; failed: boolean; mode: LiveMode }) {
  const text = loading ? "..." : `${count} ${count === 1 ? "VM" : "VMs"}`;
  const shown = failed ? { label: "Disconnected", detail: "The server does not answer" } : MODE_TEXT[mode];
  return (
    <div
      className="border-theme flex items-center gap-2 rounded-full border px-2.5 py-1 text-xs font-medium sm:px-3"
      data-testid="connection-indicator"
      data-mode={failed ? "disconnected" : mode}
      role="status"
      title={shown.detail}
    >
      <span
        aria-hidden="true"
        className={cn(
          "h-2 w-2 rounded-full",
          loading ? "bg-slate-400" : failed ? "bg-red-500" : mode === "live" ? "animate-pulse bg-emerald-500" : "bg-amber-500",
        )}
      />
      <span data-testid="live-mode">{shown.label}</span>
      <span className="sr-only">{shown.detail}</span>
      <span className="text-muted hidden sm:inline" data-testid="vm-count">
        {text}
      </span>
    </div>
  );
}
