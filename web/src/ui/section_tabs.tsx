import * as Tabs from "@radix-ui/react-tabs";
import type { ReactNode } from "react";
import { cn } from "./cn";

export interface SectionTab {
  value: string;
  label: string;
  icon?: ReactNode;
  count?: number;
}

// A row of tabs over a page's sections; the content goes in SectionPanel children.
export function SectionTabs({
  value,
  onValueChange,
  tabs,
  label,
  children,
}: {
  value: string;
  onValueChange: (value: string) => void;
  tabs: SectionTab[];
  label: string;
  children: ReactNode;
}) {
  return (
    <Tabs.Root value={value} onValueChange={onValueChange}>
      <Tabs.List aria-label={label} className="mb-5 flex flex-wrap gap-1 border-b border-theme">
        {tabs.map((tab) => (
          <Tabs.Trigger
            key={tab.value}
            value={tab.value}
            className={cn(
              "-mb-px inline-flex shrink-0 cursor-pointer items-center gap-2 border-b-2 border-transparent px-3 py-2.5 text-sm font-medium transition-colors",
              "hover:text-[color:var(--text)] focus-visible:outline-2 focus-visible:outline-brand-500",
              "data-[state=inactive]:text-[color:var(--text-muted)] data-[state=active]:border-brand-600 data-[state=active]:text-[color:var(--text)]",
            )}
          >
            {tab.icon}
            {tab.label}
            {tab.count !== undefined && (
              <span className="rounded-full bg-black/5 px-1.5 py-0.5 text-xs tabular-nums dark:bg-white/10">{tab.count}</span>
            )}
          </Tabs.Trigger>
        ))}
      </Tabs.List>
      {children}
    </Tabs.Root>
  );
}

export function SectionPanel({ value, children }: { value: string; children: ReactNode }) {
  return (
    <Tabs.Content value={value} className="outline-none">
      {children}
    </Tabs.Content>
  );
}
