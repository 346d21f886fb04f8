// Direct requests of the storage, networking and images pages: volume edits
// and deletes, network and bridge creation, the cloud catalogue.
import { directJSON, directRequest } from "./direct";
import { replies } from "./replies";
import type { BridgeRequest, CatalogueImage, CreateNetworkRequest, DownloadStatus, VolumeUpdateRequest } from "./types";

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
  const body = await directJSON("/api/bridges", replies.message, jsonInit<BridgeRequest>("POST", { name, ports, stp }));
  return body.message;
}

export async function fetchCatalogue(): Promise<CatalogueImage[]> {
  return (await directJSON("/api/image-repository", replies.catalogue)) ?? [];
}

// Starts a catalogue download; the reply's "message".
export async function startCatalogueDownload(id: string): Promise<string> {
  const body = await directJSON(`/api/image-repository/${encodeURIComponent(id)}/download`, replies.downloadStarted, { method: "POST" });
  return body.message;
}

export async function fetchDownloadStatus(id: string): Promise<DownloadStatus> {
  return directJSON(`/api/image-repository/${encodeURIComponent(id)}/status`, replies.downloadStatus);
}
