import { AlertCircle, AlertTriangle, Info, X } from "lucide-react";
import { useState } from "react";
import type { HealthCheck, HostResources } from "../../api/types";
import { computeAlerts, type AlertLevel } from "../../lib/alerts";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";

const styles: Record<AlertLevel, { box: string; icon: typeof Info }> = {
  error: { box: "border-red-200 bg-red-50 text-red-900 dark:border-red-500/30 dark:bg-red-500/10 dark:text-red-200", icon: AlertCircle },
  warning: {
    box: "border-amber-200 bg-amber-50 text-amber-900 dark:border-amber-500/30 dark:bg-amber-500/10 dark:text-amber-200",
    icon: AlertTriangle,
  },
  info: { box: "border-sky-200 bg-sky-50 text-sky-900 dark:border-sky-500/30 dark:bg-sky-500/10 dark:text-sky-200", icon: Info },
};

export function AlertsBox({ checks, resources }: { checks: HealthCheck[] | null; resources: HostResources }) {
  const [dismissed, setDismissed] = useState<Set<string>>(new Set());
  const alerts = computeAlerts(checks, resources, dismissed);
  if (alerts.length === 0) return null;
  return (
    <section aria-label="Alerts" className="mb-6 grid gap-3 md:grid-cols-2" data-testid="alerts">
      {alerts.map((alert) => {
        const { box, icon: Icon } = styles[alert.level];
        return (
          <div key={alert.id} role="status" data-level={alert.level} className={cn("flex items-start gap-3 rounded-xl border p-4", box)}>
            <Icon aria-hidden="true" className="mt-0.5 h-5 w-5 shrink-0" />
            <div className="min-w-0 flex-1">
              <p className="text-sm font-semibold">{alert.title}</p>
              <p className="mt-0.5 text-sm opacity-90">{alert.message}</p>
            </div>
            <Button
              variant="ghost"
              size="icon"
              className="-m-1.5 h-7 w-7 text-current"
              aria-label={`Dismiss ${alert.title}`}
              onClick={() => setDismissed((old) => new Set(old).add(alert.id))}
            >
              <X aria-hidden="true" className="h-4 w-4" />
            </Button>
          </div>
        );
      })}
    </section>
  );
}
