import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GIVE_UP_MS, type DownloadStatus, judgeStatus, pollDownload } from "./download_poll";

describe("judgeStatus", () => {
  it.each<[DownloadStatus, ReturnType<typeof judgeStatus>]>([
    [{ downloaded: true, downloading: true, progress: 0.4 }, { kind: "waiting", progress: 0.4 }],
    [{ downloaded: false, downloading: true }, { kind: "waiting" }],
    [{ downloaded: true, downloading: false }, { kind: "complete" }],
    [{ downloaded: true }, { kind: "complete" }],
    [{ downloaded: false, downloading: false, error: "HTTP 404" }, { kind: "failed", error: "HTTP 404" }],
    [{ downloaded: true, downloading: false, error: "failed to import" }, { kind: "failed", error: "failed to import" }],
    [{ downloaded: false, downloading: false }, { kind: "waiting" }],
  ])("%j means %j", (status, verdict) => expect(judgeStatus(status)).toEqual(verdict));
});

describe("pollDownload", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // A server whose download ends `finishAfter` ms after the start.
  function serverFinishingAfter(finishAfter: number) {
    const start = Date.now();
    return vi.fn(async (): Promise<DownloadStatus> => {
      const elapsed = Date.now() - start;
      if (elapsed >= finishAfter) return { downloaded: true, downloading: false };
      return { downloaded: elapsed > 0, downloading: true, progress: elapsed / finishAfter };
    });
  }

  function handlers(fetchStatus: () => Promise<DownloadStatus>) {
    return { fetchStatus, onProgress: vi.fn(), onComplete: vi.fn(), onFailed: vi.fn(), onGiveUp: vi.fn() };
  }

  it("reports completion at the first poll after the server finished, within two seconds", async () => {
    const start = Date.now();
    const fetchStatus = serverFinishingAfter(30_001);
    const h = handlers(fetchStatus);
    let completedAt = 0;
    h.onComplete.mockImplementation(() => (completedAt = Date.now()));
    pollDownload(h);
    await vi.advanceTimersByTimeAsync(30_000);
    expect(h.onComplete).not.toHaveBeenCalled();
    expect(fetchStatus).toHaveBeenCalledTimes(15);
    expect(h.onProgress).toHaveBeenLastCalledWith(30_000 / 30_001);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.onComplete).toHaveBeenCalledTimes(1);
    expect(completedAt - start).toBe(32_000);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(fetchStatus).toHaveBeenCalledTimes(16);
    expect(h.onGiveUp).not.toHaveBeenCalled();
  });

  it("passes the server's progress on while the download runs", async () => {
    const h = handlers(serverFinishingAfter(8_000));
    pollDownload(h);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.onProgress).toHaveBeenLastCalledWith(0.25);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.onProgress).toHaveBeenLastCalledWith(0.5);
  });

  it("gives up ten minutes after the start without completion or failure", async () => {
    const fetchStatus = vi.fn(async (): Promise<DownloadStatus> => ({ downloaded: false, downloading: true }));
    const h = handlers(fetchStatus);
    pollDownload(h);
    await vi.advanceTimersByTimeAsync(GIVE_UP_MS - 1);
    expect(h.onGiveUp).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(h.onGiveUp).toHaveBeenCalledTimes(1);
    const asked = fetchStatus.mock.calls.length;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(fetchStatus).toHaveBeenCalledTimes(asked);
    expect(h.onComplete).not.toHaveBeenCalled();
    expect(h.onFailed).not.toHaveBeenCalled();
  });

  it("stops on a failed download with the server's error", async () => {
    const h = handlers(async () => ({ downloaded: false, downloading: false, error: "Failed to download file: HTTP 404" }));
    pollDownload(h);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(h.onFailed).toHaveBeenCalledWith("Failed to download file: HTTP 404");
    await vi.advanceTimersByTimeAsync(GIVE_UP_MS);
    expect(h.onGiveUp).not.toHaveBeenCalled();
  });

  it("keeps polling through a status request that fails, and stops when told", async () => {
    const fetchStatus = vi.fn().mockRejectedValueOnce(new Error("offline")).mockResolvedValue({ downloaded: false, downloading: true });
    const h = handlers(fetchStatus);
    const stop = pollDownload(h);
    await vi.advanceTimersByTimeAsync(4_000);
    expect(fetchStatus).toHaveBeenCalledTimes(2);
    stop();
    await vi.advanceTimersByTimeAsync(GIVE_UP_MS);
    expect(fetchStatus).toHaveBeenCalledTimes(2);
    expect(h.onGiveUp).not.toHaveBeenCalled();
  });
});
