#!/usr/bin/env bash
# Sustained mixed load on the built `tovik serve`: 200 keep-alive clients with
# the web UI's calls and 20 console WebSockets, a warm-up run and a measured
# run (see bench/load/load_bench.cpp for the checks). Builds nothing: make bench
# (or bench/run) builds build/bench/load_bench.
#
# usage: bench/load.sh [test|system] [measured seconds, default 60]
#   test    libvirt's test driver (20 domains in a node file)
#   system  qemu:///system with two tiny guests (scripts/build-tiny-guest.sh)
# environment: BUILD (default build), TOVIK (the server binary, default $BUILD/tovik), WARMUP (default: as long as the measured run), CLIENTS (200), CONSOLES (20)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${BUILD:-build}
mode=${1:-test}
seconds=${2:-60}
binary=$BUILD/bench/load_bench
[ -x "$binary" ] || { echo "load: no $binary (build with TOVIK_SYSTEM_TESTS=ON, the default)" >&2; exit 1; }
tovik=${TOVIK:-$BUILD/tovik}
[ -x "$tovik" ] || { echo "load: no $tovik" >&2; exit 1; }
exec "$binary" --mode="$mode" --tovik="$tovik" --seconds="$seconds" --warmup="${WARMUP:-$seconds}" \
  --clients="${CLIENTS:-200}" --consoles="${CONSOLES:-20}"
