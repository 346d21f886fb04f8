#!/usr/bin/env bash
# Runs the test suites of a built tree: the fast labels in parallel, the system
# label one test at a time (it shares the host's libvirt), then the web suites.
# LABELS limits the ctest labels (a regular expression, e.g. "unit|libvirt").
# Each phase (fast, system, web) prints its minutes; with TOVIK_PHASE_LOG set
# (.ci/run) it is also added to that file as "<phase> <seconds>".
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
LABELS=${LABELS:-}
jobs=${JOBS:-$(nproc)}

phase_began=$(date +%s)
# phase_done <name>: the minutes since the previous phase ended.
phase_done() {
  local seconds=$(($(date +%s) - phase_began))
  echo "tests: $1 phase took $(awk -v s="$seconds" 'BEGIN { printf "%.1f", s / 60 }') min"
  if [ -n "${TOVIK_PHASE_LOG:-}" ]; then echo "$1 $seconds" >> "$TOVIK_PHASE_LOG"; fi
  phase_began=$(date +%s)
}

if [ -n "$LABELS" ]; then
  ctest --test-dir "$BUILD" -L "$LABELS" -LE system -j "$jobs" --output-on-failure
  exit 0
fi

status=0
ctest --test-dir "$BUILD" -LE system -j "$jobs" --output-on-failure || status=1
phase_done fast

# The second libvirt host of the remote-host tests (scripts/peer-host.sh),
# up for the system and web phases and removed again at the end.
peer_host() {
  if [ "$(id -u)" -ne 0 ]; then
    echo "peer host: left out (needs root); its tests skip"
    return 0
  fi
  trap 'bash scripts/peer-host.sh stop || true' EXIT
  bash scripts/peer-host.sh start
}
peer_host || status=1

if [ "$(ctest --test-dir "$BUILD" -L system -N | sed -n 's/^Total Tests: //p')" = "0" ]; then
  echo "system tests: none registered" >&2
  status=1
fi
ctest --test-dir "$BUILD" -L system --output-on-failure || status=1
phase_done system

(cd web && npx vitest run) || status=1
# Browser tests: Debian's Chromium against the built `tovik serve`; the
# screenshots and the first-load figures stay in $BUILD/e2e.
# One file at a time, each under a time limit. Every browser call that makes
# or closes something has a limit of its own (web/e2e/support/browser.mjs), so
# a file should never reach its limit; if one does, it is stopped and run once
# more, and the run says so loudly: that is a fault to look into.
build_dir=$(cd "$BUILD" && pwd)
browser_file() {
  local limit=420
  case $1 in *debian*) limit=1500 ;; esac
  (cd web && TOVIK_BINARY="$build_dir/tovik" TOVIK_E2E_ARTIFACTS="$build_dir/e2e" \
    timeout --kill-after=10 "$limit" node --test --test-concurrency=1 "$1")
}
for file in web/e2e/*.test.mjs; do
  file=${file#web/}
  browser_file "$file" && continue
  code=$?
  if [ $code -eq 124 ] || [ $code -eq 137 ]; then
    echo "!!! browser tests: RETRY GUARD FIRED: $file stalled past its limit; running it once more" >&2
    pkill -f "$build_dir/tovik serve" 2> /dev/null || true
    browser_file "$file" || status=1
  else
    status=1
  fi
done

phase_done web

if [ "$(id -u)" -eq 0 ]; then bash scripts/peer-host.sh stop || status=1; fi
trap - EXIT

# The Debian package, built from this build tree without compiling again,
# installed, checked and purged (scripts/test-package.sh, about a minute).
package_test() {
  if [ "$BUILD" != build ] || [ "$(id -u)" -ne 0 ]; then
    echo "package test: left out (needs root and the release tree build/)"
    return 0
  fi
  bash scripts/test-package.sh
}
package_test || status=1
phase_done package

if [ $status -ne 0 ]; then echo "tests: FAILED" >&2; else echo "tests: all passed"; fi
exit $status
