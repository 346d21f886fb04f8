import * as Tabs from "@radix-ui/react-tabs";
import { useMutation, useQueries } from "@tanstack/react-query";
import { ArrowLeft, Cloud, Disc3, ExternalLink, Eye, EyeOff, MonitorPlay, Rocket, TerminalSquare } from "lucide-react";
import { useEffect, useMemo, useState, type FormEvent } from "react";
import { api } from "../../api/client";
import { hostResourcesQuery } from "../../api/queries";
import { queryKeys } from "../../api/query_keys";
import { navigate } from "../../lib/navigation";
import { generateUserData } from "../../lib/user_data";
import {
  DEFAULT_FORM,
  MEMORY_MIN_MB,
  MEMORY_STEP_MB,
  DISK_MIN_GB,
  VCPU_MAX,
  VCPU_MIN,
  cloudInitRecord,
  creationRecord,
  networkChoices,
  withSource,
  type CreateForm,
  type InterfaceLike,
  type NetworkLike,
} from "../../lib/vm_create";
import { blockedReason, defaultPool, firstBadField, formErrors, maskedPassword, memoryWarning, type FieldName } from "../../lib/vm_create_rules";
import { sshCommand } from "../../lib/vm_text";
import { PageLink } from "../../ui/link";
import { Button } from "../../ui/button";
import { Card, CardBody, CardHeader } from "../../ui/card";
import { cn } from "../../ui/cn";
import { ErrorPanel } from "../../ui/error_panel";
import { notify, notifyFailure } from "../../ui/notices";
import { PageHeader } from "../../ui/page_header";
import { Field, Select, TextArea, TextInput, Toggle, describedBy } from "../vms/form_controls";
import { createVM, detectSSHKey } from "../vms/requests";
import { pageHost } from "../../api/client";
import { LOCAL_HOST } from "../../lib/host_choice";
import { BootWatcher, CopySSHButton } from "./boot_watcher_panel";
import { TemplateTab } from "./template_tab";

interface ImageLike {
  name: string;
  type: string;
  size_b?: number;
}

interface Choices {
  pools: { name: string }[];
  networks: NetworkLike[];
  interfaces: InterfaceLike[];
  images: ImageLike[];
}

const tabClass =
  "rounded-md px-3 py-1.5 text-sm font-medium text-[color:var(--text-muted)] data-[state=active]:bg-brand-600 data-[state=active]:text-white data-[state=active]:shadow-sm cursor-pointer";

function SourceButton({ active, onClick, icon, title, text }: { active: boolean; onClick: () => void; icon: React.ReactNode; title: string; text: string }) {
  return (
    <button
      type="button"
      aria-pressed={active}
      onClick={onClick}
      className={cn(
        "flex flex-1 cursor-pointer items-start gap-3 rounded-xl border p-4 text-left transition-colors",
        active ? "border-brand-500 bg-brand-50 ring-brand-500/30 ring-2 dark:bg-brand-500/10" : "border-theme hover:bg-black/[0.03] dark:hover:bg-white/[0.04]",
      )}
    >
      <span className={cn("mt-0.5", active ? "text-brand-600" : "text-muted")}>{icon}</span>
      <span>
        <span className="block text-sm font-semibold">{title}</span>
        <span className="text-muted block text-xs">{text}</span>
      </span>
    </button>
  );
}

interface Created {
  name: string;
  uuid: string;
  fromISO?: boolean; // an installer ISO: its screen is the way in
}

function ResultView({ created }: { created: Created }) {
  const [address, setAddress] = useState<string | null>(null);
  return (
    <>
      <PageHeader
        title={`${created.name} created`}
        description={created.uuid}
        actions={
          <>
            <Button onClick={() => navigate("/vms")}>
              <ArrowLeft aria-hidden="true" className="h-4 w-4" />
              All VMs
            </Button>
            {created.fromISO && (
              <Button onClick={() => navigate(`/vms/display?id=${encodeURIComponent(created.uuid)}`)}>
                <MonitorPlay aria-hidden="true" className="h-4 w-4" />
                Open display
              </Button>
            )}
            <Button variant="primary" onClick={() => navigate(`/vms/detail?id=${encodeURIComponent(created.uuid)}`)}>
              <ExternalLink aria-hidden="true" className="h-4 w-4" />
              Open details
            </Button>
          </>
        }
      />
      <div className="grid gap-6 xl:grid-cols-[1fr_22rem]">
        <BootWatcher
          uuid={created.uuid}
          onAddress={(found) => {
            setAddress(found);
            notify("VM is reachable", `SSH is ready at ${found}`);
          }}
        />
        <Card>
          <CardHeader title="Connection" description="How to reach the new VM" />
          <CardBody className="space-y-4 text-sm">
            <dl className="space-y-2">
              <div className="flex justify-between gap-3">
                <dt className="text-muted">Name</dt>
                <dd className="font-medium">{created.name}</dd>
              </div>
              <div className="flex justify-between gap-3">
                <dt className="text-muted">Address</dt>
                <dd className="font-mono" data-testid="result-address">
                  {address ?? "waiting…"}
                </dd>
              </div>
            </dl>
            {address ? (
              <>
                <code className="bg-muted block rounded-lg px-3 py-2 font-mono text-xs">{sshCommand(address)}</code>
                <CopySSHButton address={address} />
              </>
            ) : (
              <p className="text-muted">The SSH command appears once the VM reports an address.</p>
            )}
            <Button onClick={() => navigate(`/vms/console?id=${encodeURIComponent(created.uuid)}`)}>
              <TerminalSquare aria-hidden="true" className="h-4 w-4" />
              Open serial console
            </Button>
          </CardBody>
        </Card>
      </div>
    </>
  );
}

// The form's choices, each by the key every page shares.
function useChoices() {
  const [pools, networks, interfaces, images, resources] = useQueries({
    queries: [
      { queryKey: queryKeys.storagePools, queryFn: async () => (await api().storagePools()) ?? [] },
      { queryKey: queryKeys.networks, queryFn: async () => (await api().networks()) ?? [] },
      { queryKey: queryKeys.systemInterfaces, queryFn: async () => (await api().systemInterfaces()) ?? [] },
      { queryKey: queryKeys.images, queryFn: async () => (await api().images()) ?? [] },
      hostResourcesQuery(false),
    ],
  });
  const all = [pools, networks, interfaces, images];
  const data: Choices | undefined =
    pools.data && networks.data && interfaces.data && images.data
      ? { pools: pools.data, networks: networks.data, interfaces: interfaces.data, images: images.data }
      : undefined;
  return {
    data,
    isPending: all.some((query) => query.isPending),
    isError: all.some((query) => query.isError),
    error: all.find((query) => query.isError)?.error,
    freeMemoryKB: resources.data?.free_memory_kb,
  };
}

const FIELD_IDS: Record<FieldName, string> = {
  name: "vm-name",
  imageName: "vm-image",
  vcpus: "vm-vcpus",
  memoryMB: "vm-memory",
  diskSizeGB: "vm-disk",
  pool: "vm-pool",
  network: "vm-network",
  hostname: "ci-hostname",
  username: "ci-username",
  password: "ci-password",
};

export function CreatePage() {
  const choices = useChoices();
  const [form, setForm] = useState<CreateForm>(DEFAULT_FORM);
  const [created, setCreated] = useState<Created | null>(null);
  const [attempted, setAttempted] = useState(false);
  const [edited, setEdited] = useState<ReadonlySet<FieldName>>(new Set());
  const [revealPassword, setRevealPassword] = useState(false);
  const set = (patch: Partial<CreateForm>) => {
    setForm((current) => ({ ...current, ...patch }));
    setEdited((current) => new Set([...current, ...(Object.keys(patch) as FieldName[])]));
  };

  const networks = useMemo(() => (choices.data ? networkChoices(choices.data.networks, choices.data.interfaces) : []), [choices.data]);
  const images = useMemo(
    () => (choices.data?.images ?? []).filter((image) => image.type === (form.source === "cloud" ? "template" : "iso")),
    [choices.data, form.source],
  );

  // Pool and network as offered: the user's choice while it is still offered,
  // else the default. Derived on each render, so a refetch (a live event)
  // never resets a choice.
  const pools = choices.data?.pools ?? [];
  const pool = edited.has("pool") && pools.some((entry) => entry.name === form.pool) ? form.pool : (defaultPool(pools) ?? form.pool);
  const network = networks.some((choice) => choice.value === form.network) ? form.network : (networks[0]?.value ?? form.network);
  const chosen: CreateForm = { ...form, pool, network };

  // The user's own key, looked up once; it never replaces keys already typed.
  // Only the local host has the user's key to find.
  useEffect(() => {
    if (pageHost() !== LOCAL_HOST) return;
    let cancelled = false;
    detectSSHKey()
      .then((key) => {
        if (cancelled || key === "") return;
        let filled = false;
        setForm((current) => {
          if (current.sshKeys.trim() !== "") return current;
          filled = true;
          return { ...current, sshKeys: key };
        });
        if (filled) notify("SSH key detected", "Your public key was filled into the SSH keys field.");
      })
      .catch(() => {});
    return () => {
      cancelled = true;
    };
  }, []);

  const errors = formErrors(chosen);
  const shown = (field: FieldName): string | undefined => (attempted || edited.has(field) ? errors[field] : undefined);
  const reason = blockedReason(errors);
  const warning = memoryWarning(form.memoryMB, choices.freeMemoryKB);
  const previewForm = revealPassword ? form : { ...form, password: maskedPassword(form.password) };
  const preview = form.cloudInit ? generateUserData(cloudInitRecord(previewForm)) : "";

  const creation = useMutation({
    mutationFn: () => createVM(creationRecord(chosen)),
    onSuccess: (vm) => {
      notify("VM created", vm.name);
      setCreated({ name: vm.name || form.name.trim(), uuid: vm.uuid, fromISO: form.source !== "cloud" });
    },
    onError: (error) => notifyFailure("Could not create the VM", error),
  });

  function submit(event: FormEvent) {
    event.preventDefault();
    const first = firstBadField(errors);
    if (first !== undefined) {
      setAttempted(true);
      document.getElementById(FIELD_IDS[first])?.focus();
      return;
    }
    if (!creation.isPending) creation.mutate();
  }

  if (created) return <ResultView created={created} />;
  if (choices.isError) return <ErrorPanel error={choices.error} title="Could not load the creation form" />;

  return (
    <>
      <PageHeader
        title="Create Virtual Machine"
        description="From a cloud image with cloud-init, an installer ISO, or a template"
        actions={
          <Button onClick={() => navigate("/vms")}>
            <ArrowLeft aria-hidden="true" className="h-4 w-4" />
            All VMs
          </Button>
        }
      />
      <Tabs.Root defaultValue="custom">
        <Tabs.List aria-label="Creation methods" className="bg-muted border-theme mb-6 inline-flex gap-1 rounded-lg border p-1">
          <Tabs.Trigger value="custom" className={tabClass}>
            Custom VM
          </Tabs.Trigger>
          <Tabs.Trigger value="template" className={tabClass}>
            From template
          </Tabs.Trigger>
        </Tabs.List>
        <Tabs.Content value="template">
          <TemplateTab onCreated={setCreated} />
        </Tabs.Content>
        <Tabs.Content value="custom">
          <form onSubmit={submit} noValidate className="grid gap-6 xl:grid-cols-[1fr_26rem]">
            <div className="space-y-6">
              <Card>
                <CardHeader title="Basics" description="Name and installation source" />
                <CardBody className="space-y-5">
                  <Field label="VM name" htmlFor="vm-name" hint="Letters, digits, hyphens and underscores; up to 64 characters." error={shown("name")}>
                    <TextInput id="vm-name" name="name" placeholder="web-01" value={form.name} onChange={(e) => set({ name: e.target.value })} {...describedBy("vm-name", shown("name"))} />
                  </Field>
                  <div className="flex flex-col gap-3 sm:flex-row">
                    <SourceButton
                      active={form.source === "cloud"}
                      onClick={() => setForm((current) => withSource(current, "cloud"))}
                      icon={<Cloud className="h-5 w-5" aria-hidden="true" />}
                      title="Cloud image"
                      text="A ready disk image, set up by cloud-init"
                    />
                    <SourceButton
                      active={form.source === "iso"}
                      onClick={() => setForm((current) => withSource(current, "iso"))}
                      icon={<Disc3 className="h-5 w-5" aria-hidden="true" />}
                      title="ISO installer"
                      text="Boot an installer and install by hand"
                    />
                  </div>
                  <Field
                    label={form.source === "cloud" ? "Cloud image" : "ISO image"}
                    htmlFor="vm-image"
                    error={shown("imageName")}
                  >
                    <Select id="vm-image" value={form.imageName} onChange={(e) => set({ imageName: e.target.value })} {...describedBy("vm-image", shown("imageName"), false)}>
                      <option value="">{choices.isPending ? "Loading images…" : images.length === 0 ? "No images of this kind" : "Choose an image"}</option>
                      {images.map((image) => (
                        <option key={image.name} value={image.name}>
                          {image.name}
                        </option>
                      ))}
                    </Select>
                    {!choices.isPending && images.length === 0 && (
                      <p className="text-muted text-xs">
                        No {form.source === "cloud" ? "cloud images" : "ISO images"} in the library yet.{" "}
                        <PageLink to={form.source === "cloud" ? "/images#repository" : "/images"} className="text-brand-700 dark:text-brand-100 font-medium underline">
                          Add an image
                        </PageLink>
                      </p>
                    )}
                  </Field>
                </CardBody>
              </Card>
              <Card>
                <CardHeader title="Resources" description="Processors, memory, disk and network" />
                <CardBody className="grid gap-5 sm:grid-cols-2">
                  <Field label="vCPUs" htmlFor="vm-vcpus" hint={`${VCPU_MIN} to ${VCPU_MAX}`} error={shown("vcpus")}>
                    <TextInput id="vm-vcpus" type="number" min={VCPU_MIN} max={VCPU_MAX} value={form.vcpus} onChange={(e) => set({ vcpus: e.target.value })} {...describedBy("vm-vcpus", shown("vcpus"))} />
                  </Field>
                  <Field label="Memory (MB)" htmlFor="vm-memory" hint={warning || `At least ${MEMORY_MIN_MB}, in steps of ${MEMORY_STEP_MB}`} error={shown("memoryMB")}>
                    <TextInput
                      id="vm-memory"
                      type="number"
                      min={MEMORY_MIN_MB}
                      step={MEMORY_STEP_MB}
                      value={form.memoryMB}
                      onChange={(e) => set({ memoryMB: e.target.value })}
                      {...describedBy("vm-memory", shown("memoryMB"))}
                    />
                    {warning && !shown("memoryMB") && (
                      <p role="status" data-testid="memory-warning" className="rounded-md bg-amber-50 px-2 py-1 text-xs font-medium text-amber-900 dark:bg-amber-500/15 dark:text-amber-100">
                        {warning}
                      </p>
                    )}
                  </Field>
                  <Field label="Disk size (GB)" htmlFor="vm-disk" hint={`At least ${DISK_MIN_GB}`} error={shown("diskSizeGB")}>
                    <TextInput id="vm-disk" type="number" min={DISK_MIN_GB} value={form.diskSizeGB} onChange={(e) => set({ diskSizeGB: e.target.value })} {...describedBy("vm-disk", shown("diskSizeGB"))} />
                  </Field>
                  <Field label="Storage pool" htmlFor="vm-pool" error={shown("pool")}>
                    <Select id="vm-pool" value={pool} onChange={(e) => set({ pool: e.target.value })} {...describedBy("vm-pool", shown("pool"), false)}>
                      {(pools.length ? pools : [{ name: pool }]).map((entry) => (
                        <option key={entry.name} value={entry.name}>
                          {entry.name}
                        </option>
                      ))}
                    </Select>
                  </Field>
                  <div className="sm:col-span-2">
                    <Field label="Network" htmlFor="vm-network" error={shown("network")}>
                      <Select id="vm-network" value={network} onChange={(e) => set({ network: e.target.value })} {...describedBy("vm-network", shown("network"), false)}>
                        {(networks.length ? networks : [{ value: network, label: network }]).map((choice) => (
                          <option key={choice.value} value={choice.value}>
                            {choice.label}
                          </option>
                        ))}
                      </Select>
                    </Field>
                  </div>
                </CardBody>
              </Card>
              <Card>
                <CardHeader
                  title="Cloud-init"
                  description="First-boot settings of the guest"
                  actions={<Toggle id="vm-cloud-init" label="Enabled" checked={form.cloudInit} onChange={(value) => set({ cloudInit: value })} />}
                />
                {form.cloudInit ? (
                  <CardBody className="grid gap-5 sm:grid-cols-2">
                    <Field label="Host name" htmlFor="ci-hostname" hint="Empty: the VM name" error={attempted || edited.has("hostname") || edited.has("name") ? errors.hostname : undefined}>
                      <TextInput
                        id="ci-hostname"
                        value={form.hostname}
                        placeholder={form.name || "the VM name"}
                        onChange={(e) => set({ hostname: e.target.value })}
                        {...describedBy("ci-hostname", attempted || edited.has("hostname") || edited.has("name") ? errors.hostname : undefined)}
                      />
                    </Field>
                    <Field label="User name" htmlFor="ci-username" error={shown("username")}>
                      <TextInput id="ci-username" value={form.username} onChange={(e) => set({ username: e.target.value })} {...describedBy("ci-username", shown("username"), false)} />
                    </Field>
                    <Field label="Password" htmlFor="ci-password" error={shown("password")}>
                      <TextInput
                        id="ci-password"
                        type="password"
                        autoComplete="new-password"
                        value={form.password}
                        onChange={(e) => set({ password: e.target.value })}
                        {...describedBy("ci-password", shown("password"), false)}
                      />
                    </Field>
                    <div className="flex items-end pb-2">
                      <Toggle id="ci-dhcp" label="Address by DHCP" checked={form.useDHCP} onChange={(value) => set({ useDHCP: value })} />
                    </div>
                    <div className="sm:col-span-2">
                      <Field label="SSH public keys" htmlFor="ci-keys" hint="One key per line">
                        <TextArea id="ci-keys" rows={3} value={form.sshKeys} placeholder="ssh-ed25519 AAAA… user@host" onChange={(e) => set({ sshKeys: e.target.value })} />
                      </Field>
                    </div>
                    {!form.useDHCP && (
                      <>
                        <Field label="IP address" htmlFor="ci-ip">
                          <TextInput id="ci-ip" placeholder="192.168.122.50" value={form.ipAddress} onChange={(e) => set({ ipAddress: e.target.value })} />
                        </Field>
                        <Field label="Prefix length" htmlFor="ci-prefix">
                          <TextInput id="ci-prefix" type="number" min={0} max={32} value={form.prefix} onChange={(e) => set({ prefix: e.target.value })} />
                        </Field>
                        <Field label="Gateway" htmlFor="ci-gateway">
                          <TextInput id="ci-gateway" placeholder="192.168.122.1" value={form.gateway} onChange={(e) => set({ gateway: e.target.value })} />
                        </Field>
                        <Field label="DNS servers" htmlFor="ci-dns" hint="Separated by commas">
                          <TextInput id="ci-dns" value={form.dnsText} onChange={(e) => set({ dnsText: e.target.value })} />
                        </Field>
                      </>
                    )}
                  </CardBody>
                ) : (
                  <CardBody>
                    <p className="text-muted text-sm">Cloud-init is off: the VM boots without first-boot settings.</p>
                  </CardBody>
                )}
              </Card>
            </div>
            <div className="space-y-6 xl:sticky xl:top-6 xl:self-start">
              <Card>
                <CardHeader
                  title="User-data preview"
                  description="What the VM will receive"
                  actions={
                    form.cloudInit && form.password !== "" ? (
                      <Button type="button" size="sm" aria-pressed={revealPassword} onClick={() => setRevealPassword((value) => !value)}>
                        {revealPassword ? <EyeOff aria-hidden="true" className="h-4 w-4" /> : <Eye aria-hidden="true" className="h-4 w-4" />}
                        {revealPassword ? "Hide password" : "Show password"}
                      </Button>
                    ) : undefined
                  }
                />
                <CardBody>
                  <pre data-testid="user-data-preview" role="region" aria-label="User-data preview" tabIndex={0} className="bg-muted max-h-96 overflow-auto rounded-lg p-3 font-mono text-xs leading-relaxed">
                    {form.cloudInit ? preview : "Cloud-init is off."}
                  </pre>
                </CardBody>
              </Card>
              <Button
                type="submit"
                variant="primary"
                className={cn("w-full justify-center", reason !== "" && "opacity-60")}
                disabled={creation.isPending}
                aria-disabled={reason !== "" ? true : undefined}
                aria-describedby={reason !== "" ? "create-blocked" : undefined}
              >
                <Rocket aria-hidden="true" className="h-4 w-4" />
                {creation.isPending ? "Creating…" : "Create VM"}
              </Button>
              {reason !== "" && (
                <p id="create-blocked" data-testid="create-blocked" className="text-muted text-center text-xs">
                  {reason}
                </p>
              )}
            </div>
          </form>
        </Tabs.Content>
      </Tabs.Root>
    </>
  );
}
