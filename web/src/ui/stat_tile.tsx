import type { ReactNode } from "react";
import { Card } from "./card";

// One summary figure with its label and icon.
export function StatTile({ label, value, detail, icon, testId }: { label: string; value: ReactNode; detail?: ReactNode; icon: ReactNode; testId?: string }) {
  return (
    <Card className="flex items-center gap-3 p-3 sm:gap-4 sm:p-4" data-testid={testId}>
      <span className="bg-brand-50 text-brand-600 dark:bg-brand-500/15 dark:text-brand-100 hidden h-10 w-10 shrink-0 items-center justify-center rounded-lg sm:flex">
        {icon}
      </span>
      <div className="min-w-0">
        <p className="text-muted text-xs font-medium tracking-wide uppercase">{label}</p>
        <p className="truncate text-xl font-semibold tabular-nums" data-testid={testId && `${testId}-value`}>
          {value}
        </p>
        {detail && <p className="text-muted truncate text-xs">{detail}</p>}
      </div>
    </Card>
  );
}
