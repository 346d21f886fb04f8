#!/usr/bin/env bash
# Builds the web UI and the C++ tree. BUILD names the build folder, CMAKE_ARGS
# adds configuration options, TARGETS limits the build to those targets
# (default: everything `make test` runs). In CI warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}

bash scripts/build-web.sh

args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${CI:-}" = "true" ]; then args+=(-DTOVIK_WERROR=ON); fi
# shellcheck disable=SC2206
args+=(${CMAKE_ARGS:-})

start=$(date +%s)
cmake -S . -B "$BUILD" "${args[@]}" > /dev/null
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" ${TARGETS:+--target $TARGETS}
echo "build: $BUILD ready in $(( $(date +%s) - start )) s"
