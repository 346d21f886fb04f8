// Following one catalogue download: its status is asked every two seconds
// until the server reports the file complete, the download failed, or ten
// minutes have passed since the start (then the mark is dropped quietly).

export const POLL_INTERVAL_MS = 2000;
export const GIVE_UP_MS = 10 * 60 * 1000;

// The status reply of GET /api/image-repository/{id}/status. "downloading",
// "progress" (a fraction) and "error" come from a server that tracks its
// downloads; without them only "downloaded" counts.
export interface DownloadStatus {
  downloaded: boolean;
  downloading?: boolean;
  progress?: number | null;
  error?: string;
}

export type PollVerdict = { kind: "waiting"; progress?: number } | { kind: "complete" } | { kind: "failed"; error: string };

// What one status reply means for a download that was started.
export function judgeStatus(status: DownloadStatus): PollVerdict {
  if (status.downloading === true) {
    return typeof status.progress === "number" ? { kind: "waiting", progress: status.progress } : { kind: "waiting" };
  }
  if (status.error) return { kind: "failed", error: status.error };
  if (status.downloaded) return { kind: "complete" };
  return { kind: "waiting" };
}

export interface PollHandlers {
  fetchStatus: () => Promise<DownloadStatus>;
  onProgress: (progress: number | undefined) => void;
  onComplete: () => void;
  onFailed: (error: string) => void;
  onGiveUp: () => void;
}

// Starts polling; the returned function stops it (no handler runs afterwards).
// A status request that fails is tried again at the next turn.
export function pollDownload(handlers: PollHandlers): () => void {
  let stopped = false;
  let next: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    stopped = true;
    clearTimeout(next);
    clearTimeout(giveUp);
  };
  const giveUp = setTimeout(() => {
    if (stopped) return;
    stop();
    handlers.onGiveUp();
  }, GIVE_UP_MS);

  const poll = async () => {
    let verdict: PollVerdict = { kind: "waiting" };
    try {
      verdict = judgeStatus(await handlers.fetchStatus());
    } catch {
      // asked again at the next turn
    }
    if (stopped) return;
    if (verdict.kind === "complete") {
      stop();
      handlers.onComplete();
    } else if (verdict.kind === "failed") {
      stop();
      handlers.onFailed(verdict.error);
    } else {
      handlers.onProgress(verdict.progress);
      next = setTimeout(() => void poll(), POLL_INTERVAL_MS);
    }
  };
  next = setTimeout(() => void poll(), POLL_INTERVAL_MS);
  return stop;
}
