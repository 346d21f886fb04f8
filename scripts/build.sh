#!/usr/bin/env bash
# Builds the API document's program, the web UI's API types, the web UI and
# the C++ tree. BUILD names the build folder, CMAKE_ARGS adds configuration
# options, TARGETS limits the build to those targets (default: everything
# `make test` runs). In CI warnings are errors.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}

args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${CI:-}" = "true" ]; then args+=(-DTOVIK_WERROR=ON); fi
# shellcheck disable=SC2206
args+=(${CMAKE_ARGS:-})

start=$(date +%s)
cmake -S . -B "$BUILD" "${args[@]}" > /dev/null
# The web UI's API types come from the API document: its program (the server
# without the UI) first, then the types (rewritten when the API changed; the
# test OpenAPITypesCurrent fails until the new file is committed), then the
# UI, embedded by the rest.
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" --target tovik_openapi_document
BUILD=$BUILD bash scripts/generate-api-types.sh
bash scripts/build-web.sh
# shellcheck disable=SC2086
cmake --build "$BUILD" -j "${JOBS:-$(nproc)}" ${TARGETS:+--target $TARGETS}
echo "build: $BUILD ready in $(( $(date +%s) - start )) s"
