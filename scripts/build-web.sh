#!/usr/bin/env bash
# Builds the web UI into web/out (embedded into the executable by CMake).
# Skips the build when web/out is newer than every source of the UI.
set -euo pipefail
cd "$(dirname "$0")/../web"

if [ ! -d node_modules ] || [ package-lock.json -nt node_modules ]; then
  echo "web: npm ci"
  npm ci --no-audit --no-fund
  touch node_modules
fi

newest_source=$(find src public scripts *.html vms vite.config.ts tsconfig.json package-lock.json -type f -newer out/index.html 2>/dev/null | head -1 || true)
if [ -f out/index.html ] && [ -d out-encoded ] && [ -z "$newest_source" ]; then
  echo "web: up to date"
  exit 0
fi
echo "web: building"
npm run build
