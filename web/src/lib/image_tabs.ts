// The images page's two tabs, chosen by the address fragment.

export type ImagesTab = "my-images" | "repository";

// "#repository" opens the repository; anything else the library.
export function tabFromFragment(hash: string): ImagesTab {
  return hash.replace(/^#/, "") === "repository" ? "repository" : "my-images";
}

export function fragmentOfTab(tab: ImagesTab): string {
  return `#${tab}`;
}
