// Uploading an image file: a multipart POST to /api/images/upload (field
// "file") through XMLHttpRequest, whose upload events drive a progress bar.
// The browser writes the multipart content type with its boundary itself.
import { ApiError } from "./client";
import type { LibraryImage } from "./types";

export interface UploadProgress {
  loaded: number;
  total: number;
}

export class UploadCancelled extends Error {
  constructor() {
    super("Upload cancelled");
    this.name = "UploadCancelled";
  }
}

export function uploadImageFile(
  base: string,
  file: File,
  onProgress: (progress: UploadProgress) => void,
  signal?: AbortSignal,
): Promise<LibraryImage> {
  return new Promise((resolve, reject) => {
    const request = new XMLHttpRequest();
    request.open("POST", `${base}/images/upload`);
    request.withCredentials = true;
    request.upload.onprogress = (event) => {
      onProgress({ loaded: event.loaded, total: event.lengthComputable ? event.total : file.size });
    };
    request.onload = () => {
      if (request.status < 200 || request.status >= 300) {
        reject(new ApiError(request.status, request.responseText));
        return;
      }
      try {
        resolve(JSON.parse(request.responseText) as LibraryImage);
      } catch {
        reject(new ApiError(request.status, request.responseText));
      }
    };
    request.onerror = () => reject(new Error("Upload failed: the connection was lost"));
    request.onabort = () => reject(new UploadCancelled());
    if (signal) {
      if (signal.aborted) {
        reject(new UploadCancelled());
        return;
      }
      signal.addEventListener("abort", () => request.abort(), { once: true });
    }
    const form = new FormData();
    form.append("file", file);
    request.send(form);
  });
}
