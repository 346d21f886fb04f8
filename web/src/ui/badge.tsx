import { cn } from "./cn";

const stateColours: Record<string, string> = {
  Running: "bg-emerald-100 text-emerald-800 dark:bg-emerald-500/15 dark:text-emerald-300",
  Paused: "bg-amber-100 text-amber-800 dark:bg-amber-500/15 dark:text-amber-300",
  Shutoff: "bg-slate-200 text-slate-700 dark:bg-slate-500/20 dark:text-slate-300",
  Crashed: "bg-red-100 text-red-800 dark:bg-red-500/15 dark:text-red-300",
};

export function StateBadge({ state }: { state: string }) {
  return (
    <span
      className={cn(
        "inline-flex items-center gap-1.5 rounded-full px-2 py-0.5 text-xs font-medium",
        stateColours[state] ?? "bg-slate-200 text-slate-700 dark:bg-slate-500/20 dark:text-slate-300",
      )}
    >
      <span aria-hidden="true" className="h-1.5 w-1.5 rounded-full bg-current" />
      {state}
    </span>
  );
}
