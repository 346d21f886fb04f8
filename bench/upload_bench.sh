#!/bin/bash
# Image upload benchmark: POST /api/images/upload of a sparse file (2 GiB by
# default) and of a file of the same size without holes, with `curl -F` to a
# real `tovik serve` on loopback (test-driver libvirt whose managed pool lies
# in a scratch folder, so the import's copy and fsync are real), against `dd`
# writing the same bytes into the same file system with conv=fsync in the
# same run. Each source is read once before either runs, so that both read
# it from the page cache (otherwise the first reader pays for zero-filling a
# sparse file's pages, and the second gets them for free). Prints both times,
# the throughput ratio (dd time / upload time; target >= 0.8) and the growth
# of the server's peak RSS during the upload (target < 16 MiB).
#
# Usage: bench/upload_bench.sh [path/to/tovik, default build/tovik] [MiB, default 2048]
set -euo pipefail

BIN=$(realpath "${1:-build/tovik}")
MIB=${2:-2048}
SCRATCH=$(mktemp -d /var/tmp/tovik-test-upload-bench-XXXXXX)
KEY=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null && wait "$SERVER_PID" 2>/dev/null || true
  rm -rf "$SCRATCH"
}
trap cleanup EXIT

mkdir -p "$SCRATCH/.tovik" "$SCRATCH/images"
printf '{"api_key": "%s"}' "$KEY" > "$SCRATCH/.tovik/config.json"
printf "<node><pool type='dir'><name>tovik-image-library</name><target><path>%s</path></target></pool></node>" \
  "$SCRATCH/images" > "$SCRATCH/node.xml"
truncate -s "${MIB}M" "$SCRATCH/tovik-test-bench.img"
{ yes tovik-upload-bench || true; } | head -c "${MIB}M" > "$SCRATCH/tovik-test-bench-full.img"

HOME=$SCRATCH TOVIK_SERVER_HOST=127.0.0.1 TOVIK_SERVER_PORT=$PORT TOVIK_LIBVIRT_URI="test://$SCRATCH/node.xml" \
  "$BIN" serve --passphrase upload-bench-passphrase > "$SCRATCH/serve.log" 2>&1 &
SERVER_PID=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$PORT/api/health" && break
  sleep 0.1
done

hwm_kib() { awk '/VmHWM/ {print $2}' "/proc/$SERVER_PID/status"; }
now() { date +%s.%N; }

# One source: the upload, then dd of the same bytes.
measure() {
  local source=$1 label=$2
  cat "$source" > /dev/null
  before=$(hwm_kib)
  start=$(now)
  status=$(curl -sS -o "$SCRATCH/reply" -w '%{http_code}' -H "Authorization: Bearer $KEY" \
    -F "file=@$source" "http://127.0.0.1:$PORT/api/images/upload")
  upload=$(echo "$(now) - $start" | bc -l)
  after=$(hwm_kib)

  start=$(now)
  dd if="$source" of=/var/lib/tovik/tovik-test-bench-dd.img bs=1M conv=fsync status=none
  reference=$(echo "$(now) - $start" | bc -l)
  rm -f /var/lib/tovik/tovik-test-bench-dd.img

  echo "upload of $MIB MiB ($label): HTTP $status in ${upload} s ($(echo "$MIB / $upload" | bc -l | xargs printf '%.0f') MiB/s)"
  echo "dd conv=fsync of the same bytes: ${reference} s ($(echo "$MIB / $reference" | bc -l | xargs printf '%.0f') MiB/s)"
  echo "ratio (dd time / upload time): $(echo "$reference / $upload" | bc -l | xargs printf '%.2f') (target >= 0.8)"
  echo "server peak RSS: ${before} KiB before, ${after} KiB after, growth $(( (after - before) / 1024 )) MiB (target < 16)"
  [ "$status" = 200 ] || { echo "reply: $(head -c 300 "$SCRATCH/reply")"; }
  # The result lines bench/run collects: figure|tovik|reference|ratio|target|met.
  upload_ratio=$(echo "$reference / $upload" | bc -l | xargs printf '%.2f')
  growth_mib=$(( (after - before) / 1024 ))
  echo "BENCH|upload of $MIB MiB, $label (HTTP $status)|$(echo "$MIB / $upload" | bc -l | xargs printf '%.0f') MiB/s|dd conv=fsync $(echo "$MIB / $reference" | bc -l | xargs printf '%.0f') MiB/s|$upload_ratio|>= 0.8|$( [ "$status" = 200 ] && [ "$(echo "$upload_ratio >= 0.8" | bc -l)" = 1 ] && echo yes || echo no)"
  echo "BENCH|upload peak RSS growth, $label|$growth_mib MiB|-|-|< 16 MiB|$( [ "$growth_mib" -lt 16 ] && echo yes || echo no)"
}

measure "$SCRATCH/tovik-test-bench.img" sparse
measure "$SCRATCH/tovik-test-bench-full.img" "no holes"
