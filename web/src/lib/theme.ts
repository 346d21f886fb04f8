// Light (the default) or dark, kept in the browser's storage so every page
// opens in the theme last chosen.
export type Theme = "light" | "dark";

export const THEME_KEY = "tovik-theme";

export function storedTheme(storage: Pick<Storage, "getItem"> = localStorage): Theme {
  try {
    return storage.getItem(THEME_KEY) === "dark" ? "dark" : "light";
  } catch {
    return "light";
  }
}

export function applyTheme(theme: Theme, root: HTMLElement = document.documentElement): void {
  root.classList.toggle("dark", theme === "dark");
  root.style.colorScheme = theme;
}

export function saveTheme(theme: Theme, storage: Pick<Storage, "setItem"> = localStorage): void {
  try {
    storage.setItem(THEME_KEY, theme);
  } catch {
    // storage refused (private mode): the theme holds for this page only
  }
}
