import { AlertTriangle, RotateCw, Server } from "lucide-react";
import { failureDetails, failureSentence } from "../lib/error_text";
import { Button } from "./button";
import { PageLink } from "./link";

// What a page shows when its first load failed: a sentence saying what went
// wrong, the full text behind "Details", a retry that reloads and a way back.
export function ErrorPanel({ error, title = "Could not load this page" }: { error: unknown; title?: string }) {
  const sentence = failureSentence(error);
  const details = failureDetails(error);
  return (
    <div role="alert" className="surface mx-auto mt-6 max-w-xl rounded-xl border p-6 text-center shadow-sm">
      <div className="mx-auto mb-3 flex h-12 w-12 items-center justify-center rounded-full bg-red-100 text-red-600 dark:bg-red-500/15 dark:text-red-300">
        <AlertTriangle aria-hidden="true" className="h-6 w-6" />
      </div>
      <h2 className="text-lg font-semibold">{title}</h2>
      <p className="text-muted mt-2 text-sm break-words" data-testid="error-text">
        {sentence}
      </p>
      {details !== sentence && (
        <details className="text-muted mt-3 text-left text-xs">
          <summary className="cursor-pointer text-center font-medium">Details</summary>
          <pre className="mt-2 font-mono break-words whitespace-pre-wrap" data-testid="error-details">
            {details}
          </pre>
        </details>
      )}
      <div className="mt-5 flex flex-wrap items-center justify-center gap-2">
        <Button variant="primary" onClick={() => window.location.reload()}>
          <RotateCw aria-hidden="true" className="h-4 w-4" />
          Retry
        </Button>
        <PageLink
          to="/vms"
          className="inline-flex h-9 items-center gap-2 rounded-lg border px-4 text-sm font-medium hover:bg-slate-100 dark:hover:bg-slate-800"
        >
          <Server aria-hidden="true" className="h-4 w-4" />
          All VMs
        </PageLink>
      </div>
    </div>
  );
}
