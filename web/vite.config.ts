import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// One HTML file per page. The build lands in web/out, which the C++ build
// embeds into the executable; assets go under _next/static so the server can
// tell them (hashed, immutable) from pages.
const pages = [
  "index",
  "vms",
  "vms/create",
  "vms/detail",
  "vms/console",
  "vms/display",
  "storage",
  "networking",
  "images",
  "hosts",
  "analytics",
  "settings",
  "404",
];

export default defineConfig({
  plugins: [tailwindcss()],
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "out",
    assetsDir: "_next/static",
    emptyOutDir: true,
    rollupOptions: {
      input: Object.fromEntries(pages.map((page) => [page, `${page}.html`])),
      // The libraries' "use client" lines mean nothing outside server rendering.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
