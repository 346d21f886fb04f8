// The library's search and type filter.

export type ImageTypeFilter = "all" | "iso" | "template";

export interface FilterableImage {
  name: string;
  type: string;
  os?: string;
}

// Entries whose name (or operating-system text, where one is given) holds
// the search text, ignoring letter case, and whose type matches.
export function filterImages<T extends FilterableImage>(images: readonly T[], search: string, type: ImageTypeFilter): T[] {
  const needle = search.trim().toLowerCase();
  return images.filter((image) => {
    if (type !== "all" && image.type !== type) return false;
    if (!needle) return true;
    return image.name.toLowerCase().includes(needle) || (image.os ?? "").toLowerCase().includes(needle);
  });
}
