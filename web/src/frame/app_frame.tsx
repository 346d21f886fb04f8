import type { ReactNode } from "react";
import { useFrameData } from "../api/queries";
import { AccountMenu } from "./account_menu";
import { ConnectionIndicator } from "./connection_indicator";
import { HostScopeNote, HostSelector } from "./host_selector";
import { useLiveMode } from "./live_updates";
import { Logo } from "./logo";
import { MobileDrawer } from "./mobile_drawer";
import { OverviewBox } from "./overview_box";
import { SideNav } from "./side_nav";
import { ThemeToggle } from "./theme_toggle";

// Header, side navigation with the overview box, and the page's content.
export function AppFrame({ children }: { children: ReactNode }) {
  const { status, resources, vms } = useFrameData();
  const mode = useLiveMode();
  const loading = status.isPending || resources.isPending || vms.isPending;
  const vmList = vms.data ?? [];
  const pathname = window.location.pathname;
  const sidebar = (
    <>
      <SideNav pathname={pathname} />
      <OverviewBox resources={resources.data} vms={vms.isError ? [] : vmList} loading={loading} />
    </>
  );
  return (
    <div className="min-h-screen">
      <a
        href="#main"
        className="bg-brand-600 sr-only z-50 rounded-lg px-4 py-2 text-sm font-medium text-white focus:not-sr-only focus:fixed focus:top-3 focus:left-3"
      >
        Skip to content
      </a>
      <header className="surface sticky top-0 z-30 flex h-16 items-center gap-3 border-b px-4 lg:px-6">
        <MobileDrawer>{sidebar}</MobileDrawer>
        <Logo />
        <div className="ml-auto flex items-center gap-2">
          <HostSelector />
          <ConnectionIndicator
            count={vms.isError ? 0 : vmList.length}
            loading={vms.isPending}
            failed={status.isError || vms.isError}
            mode={mode}
          />
          <ThemeToggle />
          <AccountMenu />
        </div>
      </header>
      <div className="flex min-h-[calc(100vh-4rem)]">
        <aside className="surface hidden w-64 shrink-0 border-r lg:block" aria-label="Sidebar">
          <div className="sticky top-16 flex max-h-[calc(100vh-4rem)] flex-col gap-6 overflow-y-auto p-4">{sidebar}</div>
        </aside>
        <main id="main" tabIndex={-1} className="min-w-0 flex-1 p-4 outline-none sm:p-6 lg:p-8">
          <div className="mx-auto max-w-7xl">
            <HostScopeNote pathname={pathname} />
            {children}
          </div>
        </main>
      </div>
    </div>
  );
}
