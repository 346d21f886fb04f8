// Labelled inputs of the VM pages' forms.
import type { InputHTMLAttributes, ReactNode, SelectHTMLAttributes, TextareaHTMLAttributes } from "react";
import { cn } from "../../ui/cn";

const controlClass =
  "surface w-full rounded-lg border px-3 py-2 text-sm shadow-sm outline-none focus:border-brand-500 focus:ring-2 focus:ring-brand-500/30 disabled:opacity-60";

// A labelled control with its hint, or its message when the value is refused
// (the control names either through aria-describedby: `describedBy`).
export function Field({ label, hint, htmlFor, error, children }: { label: string; hint?: ReactNode; htmlFor: string; error?: string; children: ReactNode }) {
  return (
    <div className="space-y-1.5">
      <label htmlFor={htmlFor} className="block text-sm font-medium">
        {label}
      </label>
      {children}
      {error ? (
        <p id={`${htmlFor}-message`} className="text-xs font-medium text-red-700 dark:text-red-300" data-testid={`${htmlFor}-message`}>
          {error}
        </p>
      ) : (
        hint && (
          <p id={`${htmlFor}-message`} className="text-muted text-xs">
            {hint}
          </p>
        )
      )}
    </div>
  );
}

// The attributes that tie a control to its Field's message.
export function describedBy(id: string, error: string | undefined, hasHint = true) {
  return {
    "aria-invalid": error ? (true as const) : undefined,
    "aria-describedby": error || hasHint ? `${id}-message` : undefined,
  };
}

export function TextInput({ className, ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return <input className={cn(controlClass, className)} {...rest} />;
}

export function TextArea({ className, ...rest }: TextareaHTMLAttributes<HTMLTextAreaElement>) {
  return <textarea className={cn(controlClass, "font-mono text-xs", className)} {...rest} />;
}

export function Select({ className, children, ...rest }: SelectHTMLAttributes<HTMLSelectElement>) {
  return (
    <select className={cn(controlClass, "cursor-pointer", className)} {...rest}>
      {children}
    </select>
  );
}

export function Toggle({ id, checked, onChange, label }: { id: string; checked: boolean; onChange: (value: boolean) => void; label: string }) {
  return (
    <label htmlFor={id} className="inline-flex cursor-pointer items-center gap-2 text-sm font-medium select-none">
      <input id={id} type="checkbox" className="h-4 w-4 accent-[var(--color-brand-600)]" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      {label}
    </label>
  );
}
