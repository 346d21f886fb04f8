import { Toaster, toast } from "sonner";
import { storedTheme } from "../lib/theme";

// Results of actions: one notice at a time, each for five seconds.
export function Notices() {
  return <Toaster position="bottom-right" visibleToasts={1} duration={5000} closeButton theme={storedTheme()} />;
}

export function notify(title: string, description?: string): void {
  toast.dismiss();
  toast.success(title, { description });
}

export function notifyFailure(title: string, error: unknown): void {
  toast.dismiss();
  toast.error(title, { description: error instanceof Error ? error.message : String(error) });
}
