import * as Menu from "@radix-ui/react-dropdown-menu";
import { LogOut, UserRound } from "lucide-react";
import { useRef } from "react";
import { Button } from "../ui/button";

// The account menu; "Log out" posts the logout form, which ends the session.
export function AccountMenu() {
  const form = useRef<HTMLFormElement>(null);
  return (
    <>
      <form ref={form} method="post" action="/logout" className="hidden" aria-hidden="true" />
      <Menu.Root>
        <Menu.Trigger asChild>
          <Button variant="ghost" size="icon" aria-label="Account" data-testid="account-menu">
            <UserRound aria-hidden="true" className="h-4 w-4" />
          </Button>
        </Menu.Trigger>
        <Menu.Portal>
          <Menu.Content
            align="end"
            sideOffset={6}
            className="surface z-50 min-w-44 rounded-lg border p-1 text-sm shadow-lg"
          >
            <Menu.Label className="text-muted px-2 py-1.5 text-xs">Signed in</Menu.Label>
            <Menu.Separator className="my-1 h-px bg-[color:var(--border)]" />
            <Menu.Item
              data-testid="logout"
              className="flex cursor-pointer items-center gap-2 rounded-md px-2 py-1.5 outline-none data-[highlighted]:bg-black/5 dark:data-[highlighted]:bg-white/10"
              onSelect={() => form.current?.submit()}
            >
              <LogOut aria-hidden="true" className="h-4 w-4" />
              Log out
            </Menu.Item>
          </Menu.Content>
        </Menu.Portal>
      </Menu.Root>
    </>
  );
}
