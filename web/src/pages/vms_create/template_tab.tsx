import { useMutation, useQuery } from "@tanstack/react-query";
import { queryKeys } from "../../api/query_keys";
import { Layers } from "lucide-react";
import { useState, type FormEvent } from "react";
import { failureCause } from "../../lib/error_text";
import { memoryText } from "../../lib/vm_text";
import { Button } from "../../ui/button";
import { Card, CardBody, CardHeader } from "../../ui/card";
import { cn } from "../../ui/cn";
import { notify, notifyFailure } from "../../ui/notices";
import { Field, TextInput } from "../vms/form_controls";
import { createFromTemplate, fetchTemplates } from "../vms/requests";

export function TemplateTab({ onCreated }: { onCreated: (created: { name: string; uuid: string }) => void }) {
  const templates = useQuery({ queryKey: queryKeys.templates, queryFn: fetchTemplates });
  const [chosen, setChosen] = useState("");
  const [name, setName] = useState("");
  const creation = useMutation({
    mutationFn: () => createFromTemplate(chosen, name.trim()),
    onSuccess: (reply) => {
      notify("VM created from template", reply.message);
      onCreated({ name: reply.name || name.trim(), uuid: reply.uuid });
    },
    onError: (error) => notifyFailure("Could not create the VM from the template", error),
  });
  const busy = creation.isPending;

  function submit(event: FormEvent) {
    event.preventDefault();
    if (chosen === "" || name.trim() === "") {
      notifyFailure("Missing information", new Error("Choose a template and enter a VM name."));
      return;
    }
    creation.mutate();
  }

  const list = templates.data ?? [];
  const noTemplates = templates.isSuccess && list.length === 0;
  return (
    <form onSubmit={submit} noValidate>
      <Card>
        <CardHeader title="Templates" description="Every VM with a snapshot serves as a template" />
        <CardBody className="space-y-5">
          {templates.isPending && <p className="text-muted text-sm">Loading templates…</p>}
          {templates.isError && <p className="text-sm text-red-700 dark:text-red-300">Templates could not be loaded: {failureCause(templates.error)}</p>}
          {!templates.isPending && list.length === 0 && (
            <div id="template-blocked" data-testid="template-blocked" className="text-muted flex items-center gap-3 text-sm">
              <Layers aria-hidden="true" className="h-5 w-5" />
              Creating from a template is not possible yet: there are no templates. Take a snapshot of a VM to use it as one.
            </div>
          )}
          <div className="grid gap-3 md:grid-cols-2 xl:grid-cols-3" role="radiogroup" aria-label="Templates">
            {list.map((template) => (
              <button
                key={template.id}
                type="button"
                role="radio"
                aria-checked={chosen === template.id}
                onClick={() => setChosen(template.id)}
                className={cn(
                  "cursor-pointer rounded-xl border p-4 text-left transition-colors",
                  chosen === template.id ? "border-brand-500 ring-brand-500/30 ring-2" : "border-theme hover:bg-black/[0.03] dark:hover:bg-white/[0.04]",
                )}
              >
                <div className="text-sm font-semibold">{template.name}</div>
                <div className="text-muted mt-1 text-xs">
                  {template.vcpus} vCPUs · {memoryText(template.memory * 1024)} · {template.diskSize} GB
                </div>
              </button>
            ))}
          </div>
          <div className="flex flex-col gap-3 sm:flex-row sm:items-end">
            <div className="flex-1">
              <Field label="New VM name" htmlFor="template-vm-name">
                <TextInput id="template-vm-name" value={name} onChange={(event) => setName(event.target.value)} />
              </Field>
            </div>
            <Button type="submit" variant="primary" disabled={busy || noTemplates} aria-describedby={noTemplates ? "template-blocked" : undefined}>
              Create from template
            </Button>
          </div>
        </CardBody>
      </Card>
    </form>
  );
}
