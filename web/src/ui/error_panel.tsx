import { AlertTriangle, RotateCw } from "lucide-react";
import { Button } from "./button";

// What a page shows when its first load failed: the failure and a retry that reloads.
export function ErrorPanel({ error, title = "Could not load this page" }: { error: unknown; title?: string }) {
  const text = error instanceof Error ? error.message : String(error);
  return (
    <div role="alert" className="surface mx-auto mt-6 max-w-xl rounded-xl border p-6 text-center shadow-sm">
      <div className="mx-auto mb-3 flex h-12 w-12 items-center justify-center rounded-full bg-red-100 text-red-600 dark:bg-red-500/15 dark:text-red-300">
        <AlertTriangle aria-hidden="true" className="h-6 w-6" />
      </div>
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="text-muted mt-2 text-sm break-words" data-testid="error-text">
        {text}
      </p>
      <Button variant="primary" className="mt-5" onClick={() => window.location.reload()}>
        <RotateCw aria-hidden="true" className="h-4 w-4" />
        Retry
      </Button>
    </div>
  );
}
