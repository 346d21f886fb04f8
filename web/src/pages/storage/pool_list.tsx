import { Database } from "lucide-react";
import type { StoragePool } from "../../api/types";
import { storageSize, usedPercent } from "../../lib/sizes";
import { cn } from "../../ui/cn";
import { Progress } from "../../ui/progress";
import { StatusPill, type Tone } from "../../ui/status_pill";

export function poolTone(state: string): Tone {
  if (state === "Active") return "good";
  if (state === "Building") return "info";
  if (state === "Degraded") return "warn";
  if (state === "Inaccessible") return "bad";
  return "neutral";
}

// The pools as selectable rows with state and use.
export function PoolList({ pools, selected, onSelect }: { pools: StoragePool[]; selected: string | null; onSelect: (name: string) => void }) {
  return (
    <ul className="space-y-2" aria-label="Storage pools">
      {pools.map((pool) => {
        const current = pool.name === selected;
        return (
          <li key={pool.name}>
            <button
              type="button"
              aria-pressed={current}
              data-testid={`pool-${pool.name}`}
              onClick={() => onSelect(pool.name)}
              className={cn(
                "w-full cursor-pointer rounded-lg border p-3 text-left transition-colors",
                "focus-visible:outline-2 focus-visible:outline-brand-500",
                current ? "border-brand-500 bg-brand-50/60 dark:bg-brand-500/10" : "surface hover:bg-black/[0.03] dark:hover:bg-white/[0.04]",
              )}
            >
              <div className="flex items-center justify-between gap-2">
                <span className="inline-flex min-w-0 items-center gap-2 font-medium">
                  <Database aria-hidden="true" className="text-muted h-4 w-4 shrink-0" />
                  <span className="truncate">{pool.name}</span>
                </span>
                <StatusPill tone={poolTone(pool.state)}>{pool.state}</StatusPill>
              </div>
              <Progress value={Number(usedPercent(pool.allocation_b, pool.capacity_b))} label={`${pool.name} use`} className="mt-3 h-1.5" />
              <p className="text-muted mt-1.5 text-xs tabular-nums">
                {storageSize(pool.allocation_b)} of {storageSize(pool.capacity_b)}
              </p>
            </button>
          </li>
        );
      })}
    </ul>
  );
}
