// Access settings: named API tokens (made with a dialog that shows the secret
// once), the passphrase change and the API key's rotation, each confirmed.
import * as Dialog from "@radix-ui/react-dialog";
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { directJSON, directRequest } from "../../api/direct";
import { replies } from "../../api/replies";
import type { NamedToken } from "../../api/types";
import { Button } from "../../ui/button";
import { Card, CardHeader } from "../../ui/card";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { FormDialog } from "../../ui/form_dialog";
import { notify, notifyFailure } from "../../ui/notices";

const TOKENS_KEY = ["access", "tokens"];

async function fetchTokens(): Promise<NamedToken[]> {
  return (await directJSON("/api/tokens", replies.tokens)) ?? [];
}

async function postJSON(path: string, body: unknown): Promise<Response> {
  return directRequest(path, { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) });
}

function when(text: string | null): string {
  return text ? new Date(text).toLocaleString() : "never";
}

const inputClass = "bg-muted border-theme w-full rounded-lg border px-3 py-2 text-sm";

function SecretDialog({ secret, onClose }: { secret: string; onClose: () => void }) {
  return (
    <Dialog.Root open onOpenChange={(open) => !open && onClose()}>
      <Dialog.Portal>
        <Dialog.Overlay className="fixed inset-0 z-50 bg-black/40" />
        <Dialog.Content data-testid="token-secret" className="surface fixed top-1/2 left-1/2 z-50 w-[calc(100%-2rem)] max-w-lg -translate-x-1/2 -translate-y-1/2 rounded-xl border p-6 shadow-xl">
          <Dialog.Title className="text-lg font-semibold">Copy the token now</Dialog.Title>
          <Dialog.Description className="text-muted mt-1 text-sm">
            It is shown only this once; the server keeps only its digest.
          </Dialog.Description>
          <input aria-label="Token" readOnly value={secret} className={`${inputClass} mt-4 font-mono`} onFocus={(e) => e.target.select()} />
          <div className="mt-6 flex justify-end gap-2">
            <Button onClick={() => void navigator.clipboard?.writeText(secret).then(() => notify("Token copied"))}>Copy</Button>
            <Dialog.Close asChild>
              <Button variant="primary">Done</Button>
            </Dialog.Close>
          </div>
        </Dialog.Content>
      </Dialog.Portal>
    </Dialog.Root>
  );
}

function CreateTokenDialog({ onCreated }: { onCreated: (secret: string) => void }) {
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [scope, setScope] = useState("read");
  const [days, setDays] = useState("0");
  const create = useMutation({
    mutationFn: () =>
      directJSON("/api/tokens", replies.createdToken, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ name, scope, expiresInDays: Number(days) }),
      }),
    onSuccess: (body) => {
      setOpen(false);
      setName("");
      onCreated(body.token);
    },
    onError: (error) => notifyFailure("Could not create the token", error),
  });
  return (
    <FormDialog
      open={open}
      onOpenChange={setOpen}
      trigger={<Button variant="primary" size="sm">Create token</Button>}
      title="Create an API token"
      submitLabel="Create"
      busy={create.isPending}
      submitDisabled={name.trim() === ""}
      onSubmit={() => create.mutate()}
      testId="create-token"
    >
      <label className="block space-y-1.5 text-sm font-medium">
        <span>Name</span>
        <input className={inputClass} value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="block space-y-1.5 text-sm font-medium">
        <span>Scope</span>
        <select className={inputClass} value={scope} onChange={(e) => setScope(e.target.value)}>
          <option value="read">read</option>
          <option value="operate">operate</option>
          <option value="admin">admin</option>
        </select>
      </label>
      <label className="block space-y-1.5 text-sm font-medium">
        <span>Expires after (days, 0 for never)</span>
        <input className={inputClass} type="number" min={0} value={days} onChange={(e) => setDays(e.target.value)} />
      </label>
    </FormDialog>
  );
}

function TokensCard() {
  const queryClient = useQueryClient();
  const tokens = useQuery({ queryKey: TOKENS_KEY, queryFn: fetchTokens });
  const [secret, setSecret] = useState<string | null>(null);
  const refresh = () => void queryClient.invalidateQueries({ queryKey: TOKENS_KEY });
  const revoke = useMutation({
    mutationFn: (name: string) => directRequest(`/api/tokens/${encodeURIComponent(name)}`, { method: "DELETE" }),
    onSuccess: refresh,
    onError: (error) => notifyFailure("Could not revoke the token", error),
  });
  return (
    <Card className="max-w-3xl">
      <CardHeader
        title="API tokens"
        description="Named tokens for scripts, each with a scope"
        actions={<CreateTokenDialog onCreated={(value) => { setSecret(value); refresh(); }} />}
      />
      <div className="p-5" data-testid="tokens">
        {tokens.isError ? (
          <p className="text-sm">Could not load the tokens.</p>
        ) : !tokens.data ? (
          <p className="text-muted text-sm" role="status">Loading tokens...</p>
        ) : tokens.data.length === 0 ? (
          <p className="text-muted text-sm">No tokens yet.</p>
        ) : (
          <table className="w-full text-left text-sm">
            <thead>
              <tr className="text-muted">
                <th className="py-1.5 font-medium">Name</th>
                <th className="py-1.5 font-medium">Scope</th>
                <th className="py-1.5 font-medium">Created</th>
                <th className="py-1.5 font-medium">Last used</th>
                <th className="py-1.5 font-medium">Expires</th>
                <th className="py-1.5"><span className="sr-only">Revoke</span></th>
              </tr>
            </thead>
            <tbody>
              {tokens.data.map((token) => (
                <tr key={token.name} className="border-t border-theme">
                  <td className="py-2 font-medium">{token.name}</td>
                  <td className="py-2">{token.scope}</td>
                  <td className="py-2">{when(token.created)}</td>
                  <td className="py-2">{when(token.lastUsed)}</td>
                  <td className="py-2">{when(token.expires)}</td>
                  <td className="py-2 text-right">
                    <ConfirmDialog
                      trigger={<Button size="sm" variant="ghost">Revoke</Button>}
                      title={`Revoke ${token.name}?`}
                      description="Programs using this token lose access at once."
                      confirmLabel="Revoke"
                      onConfirm={() => revoke.mutate(token.name)}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </div>
      {secret && <SecretDialog secret={secret} onClose={() => setSecret(null)} />}
    </Card>
  );
}

function PassphraseCard() {
  const [open, setOpen] = useState(false);
  const [current, setCurrent] = useState("");
  const [next, setNext] = useState("");
  const [again, setAgain] = useState("");
  const change = useMutation({
    mutationFn: () => postJSON("/api/passphrase", { current, new: next }),
    onSuccess: () => {
      setOpen(false);
      setCurrent("");
      setNext("");
      setAgain("");
      notify("Passphrase changed", "Every other session has been signed out.");
    },
    onError: (error) => notifyFailure("Could not change the passphrase", error),
  });
  const length = new TextEncoder().encode(next).length;
  const valid = current !== "" && length >= 8 && length <= 72 && next === again;
  return (
    <Card className="max-w-3xl pb-5">
      <CardHeader
        title="Passphrase"
        description="The web UI passphrase (8 to 72 bytes)"
        actions={
          <FormDialog
            open={open}
            onOpenChange={setOpen}
            trigger={<Button size="sm">Change passphrase</Button>}
            title="Change the passphrase"
            description="Every other session is signed out."
            submitLabel="Change"
            busy={change.isPending}
            submitDisabled={!valid}
            onSubmit={() => change.mutate()}
            testId="change-passphrase"
          >
            {[
              ["Current passphrase", current, setCurrent],
              ["New passphrase", next, setNext],
              ["Repeat the new passphrase", again, setAgain],
            ].map(([label, value, set]) => (
              <label key={label as string} className="block space-y-1.5 text-sm font-medium">
                <span>{label as string}</span>
                <input
                  className={inputClass}
                  type="password"
                  autoComplete={label === "Current passphrase" ? "current-password" : "new-password"}
                  value={value as string}
                  onChange={(e) => (set as (text: string) => void)(e.target.value)}
                />
              </label>
            ))}
          </FormDialog>
        }
      />
    </Card>
  );
}

function APIKeyCard() {
  const rotate = useMutation({
    mutationFn: () => directRequest("/api/api-key/rotate", { method: "POST" }),
    onSuccess: () => notify("API key rotated", "Scripts using the old key must be given the new one."),
    onError: (error) => notifyFailure("Could not rotate the API key", error),
  });
  return (
    <Card className="max-w-3xl pb-5">
      <CardHeader
        title="API key"
        description="The key holds every right; rotating it stops the old one at once"
        actions={
          <ConfirmDialog
            trigger={<Button size="sm" variant="danger">Rotate key</Button>}
            title="Rotate the API key?"
            description="The current key stops working at once."
            confirmLabel="Rotate"
            onConfirm={() => rotate.mutate()}
          />
        }
      />
    </Card>
  );
}

export function AccessSettings() {
  return (
    <div className="mt-6 space-y-6">
      <TokensCard />
      <PassphraseCard />
      <APIKeyCard />
    </div>
  );
}
