import { PageLink } from "../ui/link";

export function Logo() {
  return (
    <PageLink to="/" className="flex items-center gap-2.5">
      <img src="/tovik.svg" alt="" width={32} height={32} className="h-8 w-8" />
      <span className="flex flex-col leading-tight">
        <span className="text-base font-semibold tracking-tight">Tovik</span>
        <span className="text-muted hidden text-[11px] sm:block">KVM Virtualization</span>
      </span>
    </PageLink>
  );
}
