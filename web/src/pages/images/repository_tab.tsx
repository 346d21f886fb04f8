import { CheckCircle2, CloudDownload, Cpu } from "lucide-react";
import type { CatalogueImage } from "../../api/types";
import { Button } from "../../ui/button";
import { Card } from "../../ui/card";
import { Progress } from "../../ui/progress";
import { StatusPill } from "../../ui/status_pill";

// A download the page follows: its progress (a fraction) while the server
// reports one.
export interface RunningDownload {
  progress?: number;
}

const osColours: Record<string, string> = {
  Ubuntu: "bg-orange-100 text-orange-700 dark:bg-orange-500/15 dark:text-orange-300",
  Debian: "bg-rose-100 text-rose-700 dark:bg-rose-500/15 dark:text-rose-300",
  Fedora: "bg-sky-100 text-sky-700 dark:bg-sky-500/15 dark:text-sky-300",
  CentOS: "bg-violet-100 text-violet-700 dark:bg-violet-500/15 dark:text-violet-300",
  Alpine: "bg-cyan-100 text-cyan-700 dark:bg-cyan-500/15 dark:text-cyan-300",
};

function CatalogueCard({
  image,
  running,
  error,
  onDownload,
}: {
  image: CatalogueImage;
  running?: RunningDownload;
  error?: string;
  onDownload: (image: CatalogueImage) => void;
}) {
  const percentDone = running?.progress !== undefined ? running.progress * 100 : undefined;
  return (
    <Card className="flex flex-col p-4" data-testid={`catalogue-${image.id}`}>
      <div className="flex items-start gap-3">
        <span
          aria-hidden="true"
          className={`flex h-10 w-10 shrink-0 items-center justify-center rounded-lg text-sm font-bold ${osColours[image.os] ?? "bg-slate-200 text-slate-700 dark:bg-slate-500/20 dark:text-slate-300"}`}
        >
          {image.os.slice(0, 2)}
        </span>
        <div className="min-w-0 flex-1">
          <h3 className="truncate font-medium" title={image.name}>
            {image.name}
          </h3>
          <p className="text-muted mt-0.5 inline-flex items-center gap-1 text-xs">
            <Cpu aria-hidden="true" className="h-3 w-3" />
            {image.architecture} · {image.version} · about {image.size_gb} GB
          </p>
        </div>
        {image.downloaded && !running && (
          <span data-testid="downloaded-flag">
            <StatusPill tone="good">Downloaded</StatusPill>
          </span>
        )}
      </div>
      <p className="text-muted mt-3 line-clamp-2 text-sm">{image.description}</p>
      <div className="mt-auto pt-4">
        {running ? (
          <div data-testid="download-progress">
            <div className="mb-1.5 flex justify-between text-xs">
              <span className="font-medium">Downloading...</span>
              {percentDone !== undefined && (
                <span className="text-muted tabular-nums" data-testid="download-percent">
                  {percentDone.toFixed(0)}%
                </span>
              )}
            </div>
            <Progress value={percentDone ?? 0} label={`${image.name} download`} className={percentDone === undefined ? "animate-pulse" : undefined} />
          </div>
        ) : (
          <div className="flex items-center justify-between gap-2 border-t border-theme pt-3">
            {image.downloaded ? (
              <span className="text-muted inline-flex items-center gap-1.5 text-xs">
                <CheckCircle2 aria-hidden="true" className="h-3.5 w-3.5 text-emerald-600 dark:text-emerald-400" />
                In the image library
              </span>
            ) : (
              <span />
            )}
            <Button size="sm" variant={image.downloaded ? "secondary" : "primary"} onClick={() => onDownload(image)} aria-label={`Download ${image.name}`}>
              <CloudDownload aria-hidden="true" className="h-3.5 w-3.5" />
              {image.downloaded ? "Download again" : "Download"}
            </Button>
          </div>
        )}
        {error && !running && (
          <p role="status" className="mt-2 rounded-md bg-red-50 px-2 py-1.5 text-xs text-red-700 dark:bg-red-500/10 dark:text-red-300" data-testid="download-error">
            {error}
          </p>
        )}
      </div>
    </Card>
  );
}

// The cloud catalogue: every entry with its downloaded flag and, while the
// page follows a download, its progress.
export function RepositoryTab({
  catalogue,
  running,
  errors,
  onDownload,
}: {
  catalogue: CatalogueImage[];
  running: Record<string, RunningDownload>;
  errors: Record<string, string>;
  onDownload: (image: CatalogueImage) => void;
}) {
  return (
    <div className="grid gap-4 sm:grid-cols-2 xl:grid-cols-3" data-testid="catalogue-grid">
      {catalogue.map((image) => (
        <CatalogueCard key={image.id} image={image} running={running[image.id]} error={errors[image.id]} onDownload={onDownload} />
      ))}
    </div>
  );
}
