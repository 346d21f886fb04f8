import { useState } from "react";
import { isHostName } from "../../lib/host_choice";
import { FormDialog } from "../../ui/form_dialog";
import { FormField, TextInput } from "../../ui/form_field";

// The problem of a new host's name, if any.
export function hostNameProblem(name: string, taken: readonly string[]): string | null {
  if (name === "") return "A name is required";
  if (!isHostName(name)) return "1 to 32 of a-z, 0-9 and -";
  if (taken.includes(name)) return `${name} is taken`;
  return null;
}

// The problem of a libvirt URI, if any: the server checks the rest.
export function hostURIProblem(uri: string): string | null {
  if (uri.trim() === "") return "A libvirt URI is required";
  if (!/^[a-z][a-z0-9+.-]*:\/\//i.test(uri.trim())) return "A libvirt URI such as qemu+ssh://root@host/system";
  return null;
}

// A new host of the registry: its name and its libvirt URI. The dialog stays
// open with what was typed when the server refuses it.
export function AddHostDialog({
  open,
  onOpenChange,
  taken,
  onAdd,
}: {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  taken: readonly string[];
  onAdd: (name: string, uri: string) => Promise<boolean>;
}) {
  const [name, setName] = useState("");
  const [uri, setURI] = useState("");
  const [busy, setBusy] = useState(false);
  const nameProblem = hostNameProblem(name, taken);
  const uriProblem = hostURIProblem(uri);

  const submit = async () => {
    setBusy(true);
    const added = await onAdd(name, uri.trim());
    setBusy(false);
    if (added) {
      setName("");
      setURI("");
      onOpenChange(false);
    }
  };

  return (
    <FormDialog
      open={open}
      onOpenChange={onOpenChange}
      title="Add host"
      description="A libvirt host this server reaches through libvirt's own remote transports; nothing is installed on it."
      submitLabel="Add host"
      busyLabel="Adding..."
      busy={busy}
      submitDisabled={nameProblem !== null || uriProblem !== null}
      onSubmit={() => void submit()}
      testId="add-host-dialog"
    >
      <FormField id="host-name" label="Name" hint="1 to 32 of a-z, 0-9 and -" error={name !== "" ? (nameProblem ?? undefined) : undefined}>
        <TextInput id="host-name" value={name} onChange={(event) => setName(event.target.value)} required placeholder="rack2" autoComplete="off" />
      </FormField>
      <FormField
        id="host-uri"
        label="libvirt URI"
        hint="qemu+ssh://root@host/system?keyfile=…, qemu+tls://host/system, or qemu+tcp://host/system (tests only)"
        error={uri !== "" ? (uriProblem ?? undefined) : undefined}
      >
        <TextInput
          id="host-uri"
          value={uri}
          onChange={(event) => setURI(event.target.value)}
          required
          placeholder="qemu+ssh://root@rack2/system"
          autoComplete="off"
          className="font-mono"
        />
      </FormField>
    </FormDialog>
  );
}
