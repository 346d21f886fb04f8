import { cn } from "./cn";

// A horizontal bar for a percentage (0-100). A use of a resource turns amber
// and red near full; a share of a count ("neutral": running VMs) keeps one colour.
export function Progress({ value, label, className, neutral = false }: { value: number; label: string; className?: string; neutral?: boolean }) {
  const clamped = Math.min(100, Math.max(0, value));
  const colour = neutral ? "bg-slate-500" : clamped > 90 ? "bg-red-500" : clamped > 80 ? "bg-amber-500" : "bg-brand-500";
  return (
    <div
      role="progressbar"
      aria-label={label}
      aria-valuenow={Math.round(clamped)}
      aria-valuemin={0}
      aria-valuemax={100}
      className={cn("h-2 w-full overflow-hidden rounded-full bg-black/5 dark:bg-white/10", className)}
    >
      <div className={cn("h-full rounded-full transition-all", colour)} style={{ width: `${clamped}%` }} />
    </div>
  );
}
