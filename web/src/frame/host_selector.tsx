// The header's choice of host: "All hosts" or one registered host, each
// with its status dot. The choice is kept in the browser's storage; the
// page loads again on the new host (a VM's page goes to the VM list, since
// the VM belongs to the host it was opened on).
import * as Menu from "@radix-ui/react-dropdown-menu";
import { Check, ChevronDown } from "lucide-react";
import { useHosts } from "../api/queries";
import { ALL_HOSTS, LOCAL_HOST, addressHost, pageHostChoice, saveHostChoice } from "../lib/host_choice";
import { TONE_DOT, TONE_TEXT, fleetTone, hostTone, type HostTone } from "../lib/host_dots";
import { navigate } from "../lib/navigation";
import { Button } from "../ui/button";
import { cn } from "../ui/cn";

function Dot({ tone }: { tone: HostTone }) {
  return <span aria-hidden="true" data-tone={tone} className={cn("h-2 w-2 shrink-0 rounded-full", TONE_DOT[tone])} />;
}

// Where the page goes once `choice` is made.
export function applyHostChoice(choice: string, location: Pick<Location, "search" | "reload"> = window.location): void {
  saveHostChoice(choice);
  const onVMPage = new URLSearchParams(location.search).has("id");
  if (onVMPage || addressHost(location.search) !== null) navigate("/vms");
  else location.reload();
}

const itemClass =
  "flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[highlighted]:bg-black/5 dark:data-[highlighted]:bg-white/10";

export function HostSelector() {
  const hosts = useHosts();
  const choice = pageHostChoice();
  const list = hosts.data ?? [];
  const chosen = list.find((host) => host.name === choice);
  const tone = choice === ALL_HOSTS ? fleetTone(hosts.data) : hostTone(chosen);
  const label = choice === ALL_HOSTS ? "All hosts" : choice;
  return (
    <Menu.Root modal={false}>
      <Menu.Trigger asChild>
        <Button variant="ghost" size="sm" aria-label={`Host: ${label} (${TONE_TEXT[tone]})`} data-testid="host-selector" data-host={choice} className="max-w-44">
          <Dot tone={tone} />
          <span className="hidden truncate sm:inline">{label}</span>
          <ChevronDown aria-hidden="true" className="h-3.5 w-3.5 shrink-0" />
        </Button>
      </Menu.Trigger>
      <Menu.Portal>
        <Menu.Content align="end" sideOffset={6} className="surface z-50 max-h-96 min-w-52 overflow-y-auto rounded-lg border p-1 text-sm shadow-lg" data-testid="host-menu">
          <Menu.Label className="text-muted px-2 py-1.5 text-xs">Host</Menu.Label>
          <Menu.RadioGroup value={choice} onValueChange={applyHostChoice}>
            <Menu.RadioItem value={ALL_HOSTS} className={itemClass} data-testid="host-option" data-host={ALL_HOSTS}>
              <Dot tone={fleetTone(hosts.data)} />
              <span className="flex-1">All hosts</span>
              <Menu.ItemIndicator>
                <Check aria-hidden="true" className="h-4 w-4" />
              </Menu.ItemIndicator>
            </Menu.RadioItem>
            <Menu.Separator className="my-1 h-px bg-[color:var(--border)]" />
            {list.map((host) => (
              <Menu.RadioItem key={host.name} value={host.name} className={itemClass} data-testid="host-option" data-host={host.name} data-state-of-host={host.state}>
                <Dot tone={hostTone(host)} />
                <span className="flex-1 truncate">{host.name}</span>
                <span className="sr-only">({host.state})</span>
                <Menu.ItemIndicator>
                  <Check aria-hidden="true" className="h-4 w-4" />
                </Menu.ItemIndicator>
              </Menu.RadioItem>
            ))}
            {hosts.isError && <p className="text-muted px-2 py-1.5 text-xs">The list of hosts could not be loaded.</p>}
          </Menu.RadioGroup>
        </Menu.Content>
      </Menu.Portal>
    </Menu.Root>
  );
}

// Pages that show every host at once, or nothing of any host.
const FLEET_PAGES = ["/vms", "/hosts", "/settings", "/404"];

export function pagePath(pathname: string): string {
  return pathname.replace(/\.html$/, "").replace(/\/index$/, "/") || "/";
}

// With "All hosts" chosen and other hosts registered, a page of one host's
// resources says which host it shows.
export function HostScopeNote({ pathname }: { pathname: string }) {
  const hosts = useHosts();
  if (pageHostChoice() !== ALL_HOSTS || (hosts.data?.length ?? 0) < 2 || FLEET_PAGES.includes(pagePath(pathname))) return null;
  return (
    <p data-testid="host-scope" className="text-muted mb-4 flex items-center gap-2 text-xs">
      <Dot tone={hostTone(hosts.data?.find((host) => host.name === LOCAL_HOST))} />
      This page shows host {LOCAL_HOST}; choose a host in the header to work on another.
    </p>
  );
}
