import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { makeQueryClient } from "./api/queries";
import { AppFrame } from "./frame/app_frame";
import { LiveUpdates } from "./frame/live_updates";
import { applyTheme, storedTheme } from "./lib/theme";
import { Notices } from "./ui/notices";
import { TooltipProvider } from "./ui/tooltip";
import "./styles.css";

// Renders one page, inside the application frame unless told otherwise.
export function mount(page: ReactNode, { frame = true }: { frame?: boolean } = {}): void {
  applyTheme(storedTheme());
  const client = makeQueryClient();
  const root = document.getElementById("root");
  if (!root) throw new Error("the page has no #root element");
  createRoot(root).render(
    <StrictMode>
      <QueryClientProvider client={client}>
        <TooltipProvider>
          {frame ? (
            <LiveUpdates>
              <AppFrame>{page}</AppFrame>
            </LiveUpdates>
          ) : (
            page
          )}
          <Notices />
        </TooltipProvider>
      </QueryClientProvider>
    </StrictMode>,
  );
}
