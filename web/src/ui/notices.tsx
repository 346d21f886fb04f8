import { useEffect } from "react";
import { Toaster, toast } from "sonner";
import { failureCause, failureDetails } from "../lib/error_text";
import { storedTheme } from "../lib/theme";

const CARRIED = "tovik-notice";

// Results of actions: one notice at a time, each for five seconds. A notice
// left by the page before a navigation shows on the next page.
export function Notices() {
  useEffect(() => {
    const carried = sessionStorage.getItem(CARRIED);
    if (carried === null) return;
    sessionStorage.removeItem(CARRIED);
    try {
      const { title, description } = JSON.parse(carried) as { title: string; description?: string };
      notify(title, description);
    } catch {
      // not a notice of ours
    }
  }, []);
  return <Toaster position="bottom-right" visibleToasts={1} duration={5000} closeButton theme={storedTheme()} />;
}

export function notify(title: string, description?: string): void {
  toast.dismiss();
  toast.success(title, { description });
}

// A success notice for the page the browser loads next.
export function notifyOnNextPage(title: string, description?: string): void {
  sessionStorage.setItem(CARRIED, JSON.stringify({ title, description }));
}

// The full text of a failure, folded away under its cause.
export function FailureText({ cause, details }: { cause: string; details: string }) {
  return (
    <span className="block">
      <span className="block" data-testid="failure-cause">
        {cause}
      </span>
      {details !== cause && (
        <details className="mt-1">
          <summary className="cursor-pointer text-xs font-medium underline">Details</summary>
          <span className="mt-1 block font-mono text-xs break-words whitespace-pre-wrap" data-testid="failure-details">
            {details}
          </span>
        </details>
      )}
    </span>
  );
}

// The title says what failed; the text is the cause in plain words, with
// everything else behind "Details".
export function notifyFailure(title: string, error: unknown): void {
  toast.dismiss();
  toast.error(title, { description: <FailureText cause={failureCause(error)} details={failureDetails(error)} /> });
}
