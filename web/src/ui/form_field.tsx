import type { InputHTMLAttributes, ReactNode } from "react";
import { cn } from "./cn";

export const inputClass =
  "surface h-9 w-full rounded-lg border px-3 text-sm shadow-sm outline-none transition-colors placeholder:text-[color:var(--text-muted)] focus:border-brand-500 focus:ring-2 focus:ring-brand-500/25 disabled:opacity-60 read-only:bg-[color:var(--surface-muted)]";

// A labelled form control with an optional hint or error line under it.
export function FormField({
  id,
  label,
  hint,
  error,
  children,
}: {
  id: string;
  label: string;
  hint?: ReactNode;
  error?: string;
  children: ReactNode;
}) {
  return (
    <div className="space-y-1.5">
      <label htmlFor={id} className="block text-sm font-medium">
        {label}
      </label>
      {children}
      {error ? (
        <p id={`${id}-error`} className="text-xs text-red-600 dark:text-red-400">
          {error}
        </p>
      ) : (
        hint && (
          <p id={`${id}-hint`} className="text-muted text-xs">
            {hint}
          </p>
        )
      )}
    </div>
  );
}

export function TextInput({ className, ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return <input className={cn(inputClass, className)} {...rest} />;
}
