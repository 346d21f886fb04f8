import type { HTMLAttributes, ReactNode, TdHTMLAttributes, ThHTMLAttributes } from "react";
import { cn } from "./cn";

// A table with the console's look: muted header row, row dividers, hover.
// Its box scrolls sideways on narrow screens and takes the focus so the keys
// can scroll it.
export function DataTable({ label, children, className }: { label: string; children: ReactNode; className?: string }) {
  return (
    <div role="region" aria-label={label} tabIndex={0} className={cn("relative overflow-x-auto", className)}>
      <table aria-label={label} className="w-full text-left text-sm">
        {children}
      </table>
    </div>
  );
}

export function Th({ className, ...rest }: ThHTMLAttributes<HTMLTableCellElement>) {
  return <th scope="col" className={cn("text-muted bg-muted px-4 py-2.5 text-xs font-medium tracking-wide whitespace-nowrap uppercase", className)} {...rest} />;
}

export function Td({ className, ...rest }: TdHTMLAttributes<HTMLTableCellElement>) {
  return <td className={cn("border-t border-theme px-4 py-3 align-middle", className)} {...rest} />;
}

export function Tr({ className, ...rest }: HTMLAttributes<HTMLTableRowElement>) {
  return <tr className={cn("transition-colors hover:bg-black/[0.02] dark:hover:bg-white/[0.03]", className)} {...rest} />;
}

// What a list shows when it has nothing in it.
export function EmptyState({ icon, title, children }: { icon: ReactNode; title: string; children?: ReactNode }) {
  return (
    <div className="flex flex-col items-center px-6 py-10 text-center">
      <span className="text-muted mb-3 flex h-11 w-11 items-center justify-center rounded-full bg-black/5 dark:bg-white/10">{icon}</span>
      <p className="font-medium">{title}</p>
      {children && <div className="text-muted mt-1 max-w-md text-sm">{children}</div>}
    </div>
  );
}
