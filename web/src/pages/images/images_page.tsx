import { useQuery, useQueryClient } from "@tanstack/react-query";
import { queryKeys } from "../../api/query_keys";
import { Cloud, FolderOpen, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { api } from "../../api/client";
import { useAction } from "../../api/mutations";
import { fetchCatalogue, fetchDownloadStatus, startCatalogueDownload } from "../../api/resource_actions";
import type { CatalogueImage, LibraryImage } from "../../api/types";
import { pollDownload } from "../../lib/download_poll";
import { fragmentOfTab, tabFromFragment, type ImagesTab } from "../../lib/image_tabs";
import { Button } from "../../ui/button";
import { ErrorPanel } from "../../ui/error_panel";
import { notify, notifyFailure } from "../../ui/notices";
import { PageHeader } from "../../ui/page_header";
import { SectionPanel, SectionTabs } from "../../ui/section_tabs";
import { AddImageDialog } from "./add_image_dialog";
import { LibraryTab } from "./library_tab";
import { RepositoryTab, type RunningDownload } from "./repository_tab";

// The library and the catalogue's "downloaded" marks change together.
const IMAGE_CHANGES = [queryKeys.images, queryKeys.catalogue];

function withoutKey<T>(record: Record<string, T>, key: string): Record<string, T> {
  return Object.fromEntries(Object.entries(record).filter(([name]) => name !== key));
}

function Loading({ what }: { what: string }) {
  return (
    <p className="text-muted text-sm" role="status">
      Loading {what}...
    </p>
  );
}

// The tab named by the address fragment, kept in step with it.
function useFragmentTab(): [ImagesTab, (tab: ImagesTab) => void] {
  const [tab, setTab] = useState<ImagesTab>(() => tabFromFragment(window.location.hash));
  useEffect(() => {
    const follow = () => setTab(tabFromFragment(window.location.hash));
    window.addEventListener("hashchange", follow);
    return () => window.removeEventListener("hashchange", follow);
  }, []);
  const choose = (next: ImagesTab) => {
    setTab(next);
    window.history.replaceState(null, "", fragmentOfTab(next));
  };
  return [tab, choose];
}

// Catalogue downloads the page follows, each polled until it ends.
function useCatalogueDownloads(onFinished: () => void) {
  const [running, setRunning] = useState<Record<string, RunningDownload>>({});
  const [errors, setErrors] = useState<Record<string, string>>({});
  const stops = useRef(new Map<string, () => void>());

  useEffect(() => {
    const active = stops.current;
    return () => active.forEach((stop) => stop());
  }, []);

  const unmark = (id: string) => {
    stops.current.delete(id);
    setRunning((current) => withoutKey(current, id));
  };

  const start = useCallback(
    async (image: CatalogueImage) => {
      if (stops.current.has(image.id)) return;
      setRunning((current) => ({ ...current, [image.id]: {} }));
      setErrors((current) => withoutKey(current, image.id));
      stops.current.set(image.id, () => {});
      let message: string;
      try {
        message = await startCatalogueDownload(image.id);
      } catch (error) {
        unmark(image.id);
        notifyFailure(`Could not download ${image.name}`, error);
        return;
      }
      notify(`Downloading ${image.name}`, message);
      const stop = pollDownload({
        fetchStatus: () => fetchDownloadStatus(image.id),
        onProgress: (progress) => setRunning((current) => ({ ...current, [image.id]: { progress } })),
        onComplete: () => {
          unmark(image.id);
          onFinished();
          notify("Download complete", `${image.name} was downloaded and added to the image library.`);
        },
        onFailed: (error) => {
          unmark(image.id);
          setErrors((current) => ({ ...current, [image.id]: error }));
          onFinished();
          notifyFailure(`Download of ${image.name} failed`, error);
        },
        onGiveUp: () => unmark(image.id),
      });
      stops.current.set(image.id, stop);
    },
    [onFinished],
  );

  return { running, errors, start };
}

export function ImagesPage() {
  const [tab, setTab] = useFragmentTab();
  const [adding, setAdding] = useState(false);
  const library = useQuery({ queryKey: queryKeys.images, queryFn: async () => (await api().images()) ?? [] });
  const catalogue = useQuery({ queryKey: queryKeys.catalogue, queryFn: fetchCatalogue });
  const client = useQueryClient();
  const downloads = useCatalogueDownloads(
    useCallback(() => {
      for (const queryKey of IMAGE_CHANGES) void client.invalidateQueries({ queryKey });
    }, [client]),
  );
  const removal = useAction({
    run: (image: LibraryImage) => api().deleteImage(image.id),
    done: (_, image) => ({ title: "Image deleted", text: `${image.name} was removed from the library.` }),
    failed: (image) => `Could not delete ${image.name}`,
    invalidates: IMAGE_CHANGES,
  });

  const header = (
    <PageHeader
      title="Images & Templates"
      description="The image library for new VMs and the cloud image repository"
      actions={
        <Button onClick={() => void Promise.all([library.refetch(), catalogue.refetch()])}>
          <RefreshCw aria-hidden="true" className="h-4 w-4" /> Refresh
        </Button>
      }
    />
  );

  return (
    <>
      {header}
      <SectionTabs
        label="Image views"
        value={tab}
        onValueChange={(value) => setTab(value as ImagesTab)}
        tabs={[
          { value: "my-images", label: "My images", icon: <FolderOpen aria-hidden="true" className="h-4 w-4" />, count: library.data?.length },
          { value: "repository", label: "Repository", icon: <Cloud aria-hidden="true" className="h-4 w-4" />, count: catalogue.data?.length },
        ]}
      >
        <SectionPanel value="my-images">
          {library.error ? (
            <ErrorPanel error={library.error} title="Could not load the image library" />
          ) : library.isSuccess ? (
            <LibraryTab images={library.data} onAdd={() => setAdding(true)} onDelete={(image) => removal.mutate(image)} />
          ) : (
            <Loading what="the image library" />
          )}
        </SectionPanel>
        <SectionPanel value="repository">
          {catalogue.error ? (
            <ErrorPanel error={catalogue.error} title="Could not load the repository" />
          ) : catalogue.isSuccess ? (
            <RepositoryTab catalogue={catalogue.data} running={downloads.running} errors={downloads.errors} onDownload={(image) => void downloads.start(image)} />
          ) : (
            <Loading what="the repository" />
          )}
        </SectionPanel>
      </SectionTabs>
      <AddImageDialog open={adding} onOpenChange={setAdding} />
    </>
  );
}
