import { Activity } from "lucide-react";
import type { ActivityEvent } from "../../api/types";
import { formatAge } from "../../lib/format";
import { Card, CardHeader } from "../../ui/card";

export const MAX_EVENTS = 10;

export function ActivityList({ events }: { events: ActivityEvent[] }) {
  if (events.length === 0) return <p className="text-muted px-5 pb-5 text-sm">No recent activity.</p>;
  return (
    <ul className="divide-y divide-[color:var(--border)] px-5 pb-3" data-testid="activity">
      {events.slice(0, MAX_EVENTS).map((event) => (
        <li key={event.id} className="flex items-start gap-3 py-3">
          <span className="bg-brand-50 text-brand-600 dark:bg-brand-500/15 dark:text-brand-100 mt-0.5 flex h-7 w-7 shrink-0 items-center justify-center rounded-full">
            <Activity aria-hidden="true" className="h-3.5 w-3.5" />
          </span>
          <div className="min-w-0 flex-1">
            <p className="text-sm font-medium">
              {event.action} <span className="text-muted font-normal">· {event.target}</span>
            </p>
            <p className="text-muted text-xs">by {event.actor || "system"}</p>
          </div>
          <time className="text-muted shrink-0 text-xs" dateTime={new Date(event.timestamp * 1000).toISOString()}>
            {formatAge(event.timestamp)}
          </time>
        </li>
      ))}
    </ul>
  );
}

export function RecentActivity({ events }: { events: ActivityEvent[] }) {
  return (
    <Card>
      <CardHeader title="Recent activity" />
      <div className="pt-2">
        <ActivityList events={events} />
      </div>
    </Card>
  );
}
