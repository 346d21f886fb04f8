import { FileUp, FolderInput, Globe, X } from "lucide-react";
import { useRef, useState } from "react";
import { api } from "../../api/client";
import { useAction } from "../../api/mutations";
import { queryKeys } from "../../api/query_keys";
import type { LibraryImage } from "../../api/types";
import { UploadCancelled, uploadImageFile, type UploadProgress } from "../../api/upload";
import { imageSize } from "../../lib/sizes";
import { Button } from "../../ui/button";
import { cn } from "../../ui/cn";
import { FormDialog } from "../../ui/form_dialog";
import { FormField, TextInput } from "../../ui/form_field";
import { notify } from "../../ui/notices";
import { Progress } from "../../ui/progress";

type Way = "upload" | "path" | "address";

const ways: Array<{ value: Way; label: string; icon: typeof FileUp }> = [
  { value: "upload", label: "Upload file", icon: FileUp },
  { value: "path", label: "Host path", icon: FolderInput },
  { value: "address", label: "From address", icon: Globe },
];

const submitLabels: Record<Way, [string, string]> = {
  upload: ["Upload", "Uploading..."],
  path: ["Import", "Importing..."],
  address: ["Download", "Downloading..."],
};

// Adds an image to the library in one of three ways: upload a file from this
// computer (with progress and cancel), import a file already on the host, or
// have the server download it from an address.
interface Addition {
  way: Way;
  file: File | null;
  path: string;
  url: string;
}

const VERBS: Record<Way, string> = { upload: "uploaded", path: "imported", address: "downloaded" };
const FAILURES: Record<Way, string> = { upload: "Upload failed", path: "Import failed", address: "Download failed" };

export function AddImageDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void }) {
  const [way, setWay] = useState<Way>("upload");
  const [file, setFile] = useState<File | null>(null);
  const [path, setPath] = useState("");
  const [url, setUrl] = useState("");
  const [progress, setProgress] = useState<UploadProgress | null>(null);
  const abort = useRef<AbortController | null>(null);

  const addition = useAction({
    run: async ({ way, file, path, url }: Addition): Promise<LibraryImage> => {
      try {
        if (way === "upload" && file) {
          abort.current = new AbortController();
          setProgress({ loaded: 0, total: file.size });
          return await uploadImageFile(api().base, file, setProgress, abort.current.signal);
        }
        if (way === "path") return await api().importImageFromPath({ path: path.trim() });
        return await api().downloadImage({ url: url.trim() });
      } finally {
        abort.current = null;
        setProgress(null);
      }
    },
    done: (image, { way }) => ({ title: `Image ${VERBS[way]}`, text: `${image.name} is in the image library.` }),
    failed: ({ way }) => FAILURES[way],
    quietFailure: (error, { file }) => {
      if (!(error instanceof UploadCancelled)) return false;
      notify("Upload cancelled", file ? `${file.name} was not added.` : undefined);
      return true;
    },
    invalidates: [queryKeys.images, queryKeys.catalogue],
    onDone: () => {
      setFile(null);
      setPath("");
      setUrl("");
      onOpenChange(false);
    },
  });
  const busy = addition.isPending;

  const close = (next: boolean) => {
    if (!next) abort.current?.abort();
    onOpenChange(next);
  };

  const ready = way === "upload" ? file !== null : way === "path" ? path.trim() !== "" : url.trim() !== "";
  const percentDone = progress && progress.total > 0 ? (progress.loaded / progress.total) * 100 : 0;

  return (
    <FormDialog
      open={open}
      onOpenChange={close}
      title="Add image"
      description="ISO installers and qcow2 or raw disk images for new VMs."
      submitLabel={submitLabels[way][0]}
      busyLabel={submitLabels[way][1]}
      busy={busy}
      submitDisabled={!ready}
      onSubmit={() => addition.mutate({ way, file, path, url })}
      testId="add-image-dialog"
    >
      <div role="radiogroup" aria-label="How to add the image" className="bg-muted grid grid-cols-3 gap-1 rounded-lg border border-theme p-1">
        {ways.map(({ value, label, icon: Icon }) => (
          <button
            key={value}
            type="button"
            role="radio"
            aria-checked={way === value}
            disabled={busy}
            onClick={() => setWay(value)}
            className={cn(
              "inline-flex cursor-pointer items-center justify-center gap-1.5 rounded-md px-2 py-1.5 text-xs font-medium transition-colors",
              "focus-visible:outline-2 focus-visible:outline-brand-500 disabled:cursor-default",
              way === value ? "surface text-[color:var(--text)] shadow-sm" : "text-[color:var(--text-muted)] hover:text-[color:var(--text)]",
            )}
          >
            <Icon aria-hidden="true" className="h-3.5 w-3.5" />
            {label}
          </button>
        ))}
      </div>

      {way === "upload" && (
        <div className="space-y-3">
          <FormField id="image-file" label="Image file" hint="An .iso, .qcow2 or .img file from this computer">
            <input
              id="image-file"
              type="file"
              accept=".iso,.qcow2,.img"
              disabled={busy}
              onChange={(event) => setFile(event.target.files?.[0] ?? null)}
              className="surface block w-full cursor-pointer rounded-lg border text-sm file:mr-3 file:cursor-pointer file:border-0 file:bg-black/5 file:px-3 file:py-2 file:text-sm file:font-medium dark:file:bg-white/10 dark:file:text-[color:var(--text)]"
            />
          </FormField>
          {file && !progress && (
            <p className="text-muted text-xs" data-testid="chosen-file">
              {file.name} · {imageSize(file.size)}
            </p>
          )}
          {progress && (
            <div className="rounded-lg border border-theme p-3" data-testid="upload-progress">
              <div className="mb-2 flex items-center justify-between gap-2 text-xs">
                <span className="truncate font-medium">{file?.name}</span>
                <span className="text-muted tabular-nums" data-testid="upload-percent">
                  {Math.floor(percentDone)}% · {imageSize(progress.loaded)} of {imageSize(progress.total)}
                </span>
              </div>
              <Progress value={percentDone} label="Upload progress" />
              <Button size="sm" variant="ghost" className="mt-2" onClick={() => abort.current?.abort()}>
                <X aria-hidden="true" className="h-3.5 w-3.5" /> Cancel upload
              </Button>
            </div>
          )}
        </div>
      )}

      {way === "path" && (
        <FormField id="image-path" label="Path on the host" hint="An absolute path, for example /srv/isos/debian-12.iso">
          <TextInput id="image-path" value={path} onChange={(event) => setPath(event.target.value)} placeholder="/srv/isos/debian-12.iso" disabled={busy} />
        </FormField>
      )}

      {way === "address" && (
        <FormField id="image-url" label="Address" hint="An http or https address; the server downloads the file, then adds it">
          <TextInput id="image-url" type="url" value={url} onChange={(event) => setUrl(event.target.value)} placeholder="https://example.org/image.qcow2" disabled={busy} />
        </FormField>
      )}
    </FormDialog>
  );
}
