// The dashboard's alerts: the host's health checks plus the page's own
// memory, storage and CPU findings, by priority, at most four.
import type { HealthCheck, HostResources } from "../api/types";

export type AlertLevel = "error" | "warning" | "info";

export interface Alert {
  id: string;
  level: AlertLevel;
  title: string;
  message: string;
  priority: number;
}

export const MAX_ALERTS = 4;

function levelOf(type: string): AlertLevel {
  return type === "error" || type === "warning" ? type : "info";
}

function priorityOf(level: AlertLevel): number {
  return level === "error" ? 1 : level === "warning" ? 2 : 3;
}

function healthAlerts(checks: HealthCheck[]): Alert[] {
  return checks.map((check, index) => {
    const level = levelOf(check.type);
    const title = level === "error" ? "System error" : level === "warning" ? "System warning" : "System information";
    return { id: `health-${index}`, level, title, message: check.message, priority: priorityOf(level) };
  });
}

function thresholdAlert(id: string, what: string, used: number, errorAbove: number, warnAbove: number): Alert | null {
  // Whole percent, as the resource tiles beside the alert write it.
  const rounded = Math.round(used);
  if (used > errorAbove) {
    return { id, level: "error", title: `Critical ${what} usage`, message: `${what} usage is at ${rounded}%`, priority: 1 };
  }
  if (used > warnAbove) {
    return { id, level: "warning", title: `High ${what} usage`, message: `${what} usage is at ${rounded}%`, priority: 2 };
  }
  return null;
}

function capitalised(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

function resourceAlerts(resources: HostResources, checks: HealthCheck[]): Alert[] {
  const alerts: Alert[] = [];
  if (resources.cpu_cores > 0) {
    alerts.push({
      id: "cpu",
      level: "info",
      title: "CPU cores",
      message: `${resources.cpu_cores} CPU cores available`,
      priority: 4,
    });
  }
  if (resources.total_memory_kb > 0) {
    const used = ((resources.total_memory_kb - resources.free_memory_kb) / resources.total_memory_kb) * 100;
    const alert = thresholdAlert("memory", "memory", used, 90, 80);
    if (alert) alerts.push({ ...alert, message: capitalised(alert.message) });
  }
  const serverSpeaksOfStorage = checks.some((check) => check.message.toLowerCase().includes("storage usage"));
  if (resources.storage_total_b > 0 && !serverSpeaksOfStorage) {
    const used = (resources.storage_used_b / resources.storage_total_b) * 100;
    const alert = thresholdAlert("storage", "storage", used, 95, 85);
    if (alert) alerts.push({ ...alert, message: capitalised(alert.message) });
  }
  return alerts;
}

// The server's overall state line when none of its checks found anything.
export const ALL_NOMINAL = "All systems nominal";

// All alerts sorted by priority (stable), without the dismissed ones, at most
// four. The overall state line shows only when no warning or error does: it
// would contradict them.
export function computeAlerts(
  checks: HealthCheck[] | null | undefined,
  resources: HostResources | null | undefined,
  dismissed: ReadonlySet<string> = new Set(),
): Alert[] {
  const healthChecks = checks ?? [];
  const found = [...healthAlerts(healthChecks), ...(resources ? resourceAlerts(resources, healthChecks) : [])];
  const troubled = found.some((alert) => alert.level !== "info");
  const all = troubled ? found.filter((alert) => !(alert.id.startsWith("health-") && alert.message === ALL_NOMINAL)) : found;
  return all
    .map((alert, index) => ({ alert, index }))
    .sort((a, b) => a.alert.priority - b.alert.priority || a.index - b.index)
    .map(({ alert }) => alert)
    .filter((alert) => !dismissed.has(alert.id))
    .slice(0, MAX_ALERTS);
}
