import { describe, expect, it } from "vitest";
import { applyTheme, saveTheme, storedTheme } from "./theme";

describe("theme", () => {
  it("defaults to light and keeps the choice", () => {
    const values = new Map<string, string>();
    const storage = { getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value) };
    expect(storedTheme(storage)).toBe("light");
    saveTheme("dark", storage);
    expect(storedTheme(storage)).toBe("dark");
    const root = document.createElement("html");
    applyTheme("dark", root);
    expect(root.classList.contains("dark")).toBe(true);
    applyTheme("light", root);
    expect(root.classList.contains("dark")).toBe(false);
  });
});
