#!/usr/bin/env bash
# Runs the test suites of a built tree: the fast labels in parallel, the system
# label one test at a time (it shares the host's libvirt), then the web suites.
# LABELS limits the ctest labels (a regular expression, e.g. "unit|libvirt").
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
LABELS=${LABELS:-}
jobs=${JOBS:-$(nproc)}

if [ -n "$LABELS" ]; then
  ctest --test-dir "$BUILD" -L "$LABELS" -LE system -j "$jobs" --output-on-failure
  exit 0
fi

status=0
ctest --test-dir "$BUILD" -LE system -j "$jobs" --output-on-failure || status=1

if [ "$(ctest --test-dir "$BUILD" -L system -N | sed -n 's/^Total Tests: //p')" = "0" ]; then
  echo "system tests: none registered" >&2
  status=1
fi
ctest --test-dir "$BUILD" -L system --output-on-failure || status=1

(cd web && npx vitest run) || status=1
# Browser tests: Debian's Chromium against the built `tovik serve`; the
# screenshots and the first-load figures stay in $BUILD/e2e.
build_dir=$(cd "$BUILD" && pwd)
(cd web && TOVIK_BINARY="$build_dir/tovik" TOVIK_E2E_ARTIFACTS="$build_dir/e2e" \
  node --test --test-concurrency=1 e2e/) || status=1

if [ $status -ne 0 ]; then echo "tests: FAILED" >&2; else echo "tests: all passed"; fi
exit $status
