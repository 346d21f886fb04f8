import { cn } from "../ui/cn";

// Whether the server answers, with the number of VMs it lists.
export function ConnectionIndicator({ count, loading, failed }: { count: number; loading: boolean; failed: boolean }) {
  const text = loading ? "..." : `${count} ${count === 1 ? "VM" : "VMs"}`;
  return (
    <div
      className="border-theme hidden items-center gap-2 rounded-full border px-3 py-1 text-xs font-medium sm:flex"
      data-testid="connection-indicator"
      role="status"
    >
      <span
        aria-hidden="true"
        className={cn("h-2 w-2 rounded-full", loading ? "bg-slate-400" : failed ? "bg-red-500" : "bg-emerald-500")}
      />
      <span>{failed ? "Disconnected" : "Connected"}</span>
      <span className="text-muted" data-testid="vm-count">
        {text}
      </span>
    </div>
  );
}
