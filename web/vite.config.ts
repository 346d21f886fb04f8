import { defineConfig } from "vite";

// The build lands in web/out, which the C++ build embeds into the executable.
// Assets go under _next/static so the server can tell them from pages.
export default defineConfig({
  esbuild: { jsx: "automatic" },
  build: {
    outDir: "out",
    assetsDir: "_next/static",
    emptyOutDir: true,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.ts", "src/**/*.test.tsx"],
  },
});
