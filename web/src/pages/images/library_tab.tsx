import { Disc3, HardDrive, ImageOff, Plus, Search, Trash2 } from "lucide-react";
import { useState } from "react";
import type { LibraryImage } from "../../api/types";
import { filterImages, type ImageTypeFilter } from "../../lib/image_filter";
import { imageSize } from "../../lib/sizes";
import { Button } from "../../ui/button";
import { Card } from "../../ui/card";
import { cn } from "../../ui/cn";
import { ConfirmDialog } from "../../ui/confirm_dialog";
import { EmptyState } from "../../ui/data_table";
import { inputClass } from "../../ui/form_field";

const filters: Array<{ value: ImageTypeFilter; label: string }> = [
  { value: "all", label: "All" },
  { value: "iso", label: "ISO" },
  { value: "template", label: "Template" },
];

function ImageCard({ image, onDelete }: { image: LibraryImage; onDelete: (image: LibraryImage) => void }) {
  const iso = image.type === "iso";
  const Icon = iso ? Disc3 : HardDrive;
  return (
    <Card className="flex flex-col p-4" data-testid={`image-${image.name}`}>
      <div className="flex items-start gap-3">
        <span
          className={cn(
            "flex h-10 w-10 shrink-0 items-center justify-center rounded-lg",
            iso ? "bg-violet-100 text-violet-700 dark:bg-violet-500/15 dark:text-violet-300" : "bg-brand-50 text-brand-600 dark:bg-brand-500/15 dark:text-brand-100",
          )}
        >
          <Icon aria-hidden="true" className="h-5 w-5" />
        </span>
        <div className="min-w-0 flex-1">
          <h3 className="truncate font-medium" title={image.name}>
            {image.name}
          </h3>
          <p className="text-muted mt-0.5 text-xs tabular-nums" data-testid="image-size">
            {imageSize(image.size_b)}
          </p>
        </div>
        <span className="rounded-md bg-black/5 px-1.5 py-0.5 text-[11px] font-semibold tracking-wide dark:bg-white/10" data-testid="image-type">
          {image.type.toUpperCase()}
        </span>
      </div>
      <p className="text-muted mt-3 truncate font-mono text-xs" title={image.path}>
        {image.path}
      </p>
      <div className="mt-4 flex justify-end border-t border-theme pt-3">
        <ConfirmDialog
          title="Delete image?"
          description={`${image.name} is removed from the image library and its file deleted. VMs created from it keep their own disks.`}
          confirmLabel="Delete"
          onConfirm={() => onDelete(image)}
          trigger={
            <Button size="sm" variant="ghost" className="text-red-600 dark:text-red-400" aria-label={`Delete ${image.name}`}>
              <Trash2 aria-hidden="true" className="h-3.5 w-3.5" /> Delete
            </Button>
          }
        />
      </div>
    </Card>
  );
}

// The image library: search, type filter, cards, and the add button.
export function LibraryTab({ images, onAdd, onDelete }: { images: LibraryImage[]; onAdd: () => void; onDelete: (image: LibraryImage) => void }) {
  const [search, setSearch] = useState("");
  const [type, setType] = useState<ImageTypeFilter>("all");
  const shown = filterImages(images, search, type);
  return (
    <>
      <div className="mb-5 flex flex-col gap-3 sm:flex-row sm:items-center">
        <div className="relative flex-1">
          <Search aria-hidden="true" className="text-muted pointer-events-none absolute top-1/2 left-3 h-4 w-4 -translate-y-1/2" />
          <input
            type="search"
            aria-label="Search images"
            placeholder="Search images..."
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            className={cn(inputClass, "pl-9")}
          />
        </div>
        <div role="radiogroup" aria-label="Image type" className="surface inline-flex rounded-lg border p-0.5 shadow-sm">
          {filters.map((filter) => (
            <button
              key={filter.value}
              type="button"
              role="radio"
              aria-checked={type === filter.value}
              onClick={() => setType(filter.value)}
              className={cn(
                "cursor-pointer rounded-md px-3 py-1.5 text-xs font-medium transition-colors focus-visible:outline-2 focus-visible:outline-brand-500",
                type === filter.value ? "bg-brand-600 text-white" : "text-[color:var(--text-muted)] hover:text-[color:var(--text)]",
              )}
            >
              {filter.label}
            </button>
          ))}
        </div>
        <Button variant="primary" onClick={onAdd}>
          <Plus aria-hidden="true" className="h-4 w-4" /> Add image
        </Button>
      </div>
      {shown.length === 0 ? (
        <Card>
          <EmptyState icon={<ImageOff aria-hidden="true" className="h-5 w-5" />} title={images.length === 0 ? "The image library is empty" : "No image matches"}>
            {images.length === 0 ? "Upload an ISO or disk image, import one from the host, or download one from the repository." : "Try another search or type."}
          </EmptyState>
        </Card>
      ) : (
        <div className="grid gap-4 sm:grid-cols-2 xl:grid-cols-3" data-testid="library-grid">
          {shown.map((image) => (
            <ImageCard key={image.id} image={image} onDelete={onDelete} />
          ))}
        </div>
      )}
    </>
  );
}
