// Direct requests of the storage, networking and images pages: volume edits
// and deletes, network and bridge creation, the cloud catalogue.
import { directRequest } from "./direct";
import type { BridgeRequest, CatalogueImage, CreateNetworkRequest, DownloadStarted, DownloadStatus, MessageReply, VolumeUpdateRequest } from "./types";

function jsonInit<Body extends object>(method: string, body: Body): RequestInit {
  return { method, headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
}

function volumePath(pool: string, volume: string): string {
  return `/api/storage-pools/${encodeURIComponent(pool)}/volumes/${encodeURIComponent(volume)}`;
}

export async function resizeVolume(pool: string, volume: string, sizeGB: number): Promise<void> {
  await directRequest(volumePath(pool, volume), jsonInit<VolumeUpdateRequest>("PUT", { size_gb: sizeGB }));
}

export async function deleteVolume(pool: string, volume: string): Promise<void> {
  await directRequest(volumePath(pool, volume), { method: "DELETE" });
}

export async function createNetwork(name: string, bridgeName: string): Promise<void> {
  await directRequest("/api/networks", jsonInit<CreateNetworkRequest>("POST", { name, bridgeName }));
}

export async function deleteNetwork(name: string): Promise<void> {
  await directRequest(`/api/networks/${encodeURIComponent(name)}`, { method: "DELETE" });
}

export async function createBridge(name: string, ports: string[], stp: boolean): Promise<string> {
  const response = await directRequest("/api/bridges", jsonInit<BridgeRequest>("POST", { name, ports, stp }));
  const body = (await response.json()) as Partial<MessageReply>;
  return body.message ?? "";
}

export async function fetchCatalogue(): Promise<CatalogueImage[]> {
  const response = await directRequest("/api/image-repository");
  return ((await response.json()) as CatalogueImage[] | null) ?? [];
}

// Starts a catalogue download; the reply's "message".
export async function startCatalogueDownload(id: string): Promise<string> {
  const response = await directRequest(`/api/image-repository/${encodeURIComponent(id)}/download`, { method: "POST" });
  const body = (await response.json()) as Partial<DownloadStarted>;
  return body.message ?? "";
}

export async function fetchDownloadStatus(id: string): Promise<DownloadStatus> {
  const response = await directRequest(`/api/image-repository/${encodeURIComponent(id)}/status`);
  return (await response.json()) as DownloadStatus;
}
