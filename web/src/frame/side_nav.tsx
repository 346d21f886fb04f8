import { isCurrentEntry } from "../lib/navigation";
import { cn } from "../ui/cn";
import { PageLink } from "../ui/link";
import { NAV_ENTRIES } from "./nav_entries";

export function SideNav({ pathname }: { pathname: string }) {
  return (
    <nav aria-label="Main" className="flex flex-col gap-1">
      {NAV_ENTRIES.map(({ label, address, icon: Icon }) => {
        const current = isCurrentEntry(address, pathname);
        return (
          <PageLink
            key={address}
            to={address}
            aria-current={current ? "page" : undefined}
            className={cn(
              "flex items-center gap-3 rounded-lg px-3 py-2 text-sm font-medium transition-colors",
              current
                ? "bg-brand-50 text-brand-700 dark:bg-brand-500/15 dark:text-brand-100"
                : "text-muted hover:bg-black/5 hover:text-[color:var(--text)] dark:hover:bg-white/5",
            )}
          >
            <Icon aria-hidden="true" className="h-4 w-4 shrink-0" />
            {label}
          </PageLink>
        );
      })}
    </nav>
  );
}
