#!/bin/bash
# Moving a VM to the peer host (scripts/peer-host.sh; its TOVIK_PEER_*
# settings pass through) against libvirt's own tools, in the same run:
# - live: the tiny guest, running, with a 1 GiB qcow2 disk holding 512 MiB of
#   data, moved with `tovik vm move NAME --to peer`, alternating with
#   `virsh migrate --live --p2p --copy-storage-all --persistent
#   --undefinesource` of the same guest; total time ratio (tovik / virsh,
#   target <= 1.05) and both downtimes (tovik's reply; virsh: the target's
#   completed job statistics). Between rounds the guest goes back with virsh
#   (untimed) and the side it left has its copy removed.
# - cold: a stopped VM whose disk is a 1 GiB sparse raw volume with 256 MiB
#   of data, moved with `tovik vm move NAME --to peer --cold` (the copy read
#   back and its checksum compared), against `virsh vol-download |
#   virsh vol-upload` of the same volume piped by hand into a volume made
#   on the peer; throughput ratio (virsh time / tovik time, target >= 0.9).
# Every command has a time limit; everything made is named tovik-test-move-bench*.
#
# Usage: bench/move_bench.sh [path/to/tovik, default build/tovik] [rounds, default 8: single moves step by whole seconds, fewer rounds are noisy]
set -euo pipefail
cd "$(dirname "$0")/.."

BIN=$(realpath "${1:-build/tovik}")
ROUNDS=${2:-8}
LIMIT=180
NAME=tovik-test-move-bench
COLD=${NAME}-cold
POOL=$NAME
FOLDER=/var/lib/libvirt/images/$NAME
LOCAL=qemu:///system

bench_line() { echo "BENCH|$1|$2|$3|$4|$5|$6"; }

PEER=$(bash scripts/peer-host.sh uri tcp 2> /dev/null || true)
if [ -z "$PEER" ] || [ "$(bash scripts/peer-host.sh status 2> /dev/null)" != up ]; then
  echo "the peer host is not up: start it with scripts/peer-host.sh start"
  bench_line "move: peer host not up" - - - - -
  exit 0
fi
PEER_ADDRESS=$(echo "$PEER" | sed -E 's|^[a-z+]+://([^/:]+).*|\1|')
if ! ip route get "$PEER_ADDRESS" | grep -q " dev tovik"; then
  echo "no route to the peer through its veth: nothing is sent"
  bench_line "move: no peer route" - - - - -
  exit 0
fi
# This machine's end of the veth: where the guest comes back to.
HOME_ADDRESS=$(ip -o route get "$PEER_ADDRESS" | sed -E 's/.* src ([0-9.]+).*/\1/')

SCRATCH=$(mktemp -d /tmp/tovik-test-move-bench-XXXXXX)
local_virsh() { timeout "$LIMIT" virsh -q -c "$LOCAL" "$@"; }
peer_virsh() { timeout "$LIMIT" virsh -q -c "$PEER" "$@"; }
forget_domain() {
  "$1" destroy "$2" > /dev/null 2>&1 || true
  "$1" undefine "$2" --managed-save --snapshots-metadata --nvram > /dev/null 2>&1 ||
    "$1" undefine "$2" > /dev/null 2>&1 || true
}
forget_pool() {
  for volume in $("$1" vol-list "$POOL" 2> /dev/null | awk '{print $1}'); do
    "$1" vol-delete --pool "$POOL" "$volume" > /dev/null 2>&1 || true
  done
  "$1" pool-destroy "$POOL" > /dev/null 2>&1 || true
  "$1" pool-delete "$POOL" > /dev/null 2>&1 || true
  "$1" pool-undefine "$POOL" > /dev/null 2>&1 || true
}
cleanup() {
  for side in local_virsh peer_virsh; do
    forget_domain "$side" "$NAME"
    forget_domain "$side" "$COLD"
    forget_pool "$side"
  done
  rm -rf "$SCRATCH"
}
trap cleanup EXIT
cleanup
mkdir -p "$SCRATCH"

for side in local_virsh peer_virsh; do
  "$side" pool-define-as "$POOL" dir --target "$FOLDER" > /dev/null
  "$side" pool-build "$POOL" > /dev/null
  "$side" pool-start "$POOL" > /dev/null
done

TYPE=qemu
if grep -qE '\b(vmx|svm)\b' /proc/cpuinfo && [ -w /dev/kvm ]; then TYPE=kvm; fi
domain_xml() { # name, disk file, disk format
  cat << EOF
<domain type='$TYPE'>
  <name>$1</name>
  <memory unit='MiB'>128</memory>
  <vcpu>1</vcpu>
  <os><type arch='x86_64'>hvm</type><boot dev='hd'/></os>
  <on_poweroff>destroy</on_poweroff>
  <devices>
    <disk type='file' device='disk'><driver name='qemu' type='$3'/><source file='$2'/><target dev='vda' bus='virtio'/></disk>
    <serial type='pty'/>
    <console type='pty'/>
  </devices>
</domain>
EOF
}

TINY=$(bash scripts/build-tiny-guest.sh --print-dir)/tiny-guest.qcow2
DISK=$FOLDER/$NAME.qcow2
timeout "$LIMIT" qemu-img convert -O qcow2 "$TINY" "$DISK"
timeout "$LIMIT" qemu-img resize -q "$DISK" 1G
timeout "$LIMIT" qemu-io -f qcow2 -c "write -q -P 0x5a 256M 512M" "$DISK"
domain_xml "$NAME" "$DISK" qcow2 > "$SCRATCH/$NAME.xml"
local_virsh pool-refresh "$POOL" > /dev/null
local_virsh define "$SCRATCH/$NAME.xml" > /dev/null
local_virsh start "$NAME" > /dev/null

printf '{"hosts": [{"name": "peer", "uri": "%s"}]}\n' "$PEER" > "$SCRATCH/config.json"
tovik() { TOVIK_CONFIG=$SCRATCH/config.json TOVIK_LIBVIRT_URI="" timeout "$LIMIT" "$BIN" "$@"; }
now() { date +%s.%N; }
elapsed() { echo "$(now) - $1" | bc -l; }

# The copy the side a VM left keeps (virsh leaves it; tovik removes it).
drop_leftover() { # virsh function, volume
  "$1" pool-refresh "$POOL" > /dev/null
  "$1" vol-delete --pool "$POOL" "$2" > /dev/null 2>&1 || true
}
back_home() {
  peer_virsh migrate --live --copy-storage-all --persistent --undefinesource \
    --migrateuri "tcp://$HOME_ADDRESS" --disks-uri "tcp://$HOME_ADDRESS" \
    "$NAME" "$LOCAL" > /dev/null
  drop_leftover peer_virsh "$NAME.qcow2"
}

tovik_live=0
virsh_live=0
tovik_downtimes=()
virsh_downtimes=()
for round in $(seq 1 "$ROUNDS"); do
  start=$(now)
  out=$(tovik vm move "$NAME" --to peer 2>&1)
  took=$(elapsed "$start")
  downtime=$(echo "$out" | sed -nE 's/.*downtime ([0-9]+) ms.*/\1/p' | tail -1)
  echo "round $round: tovik vm move (live) $took s, downtime ${downtime:-?} ms"
  tovik_live=$(echo "$tovik_live + $took" | bc -l)
  tovik_downtimes+=("${downtime:-0}")
  back_home

  start=$(now)
  local_virsh migrate --live --p2p --copy-storage-all --persistent --undefinesource \
    --migrateuri "tcp://$PEER_ADDRESS" --disks-uri "tcp://$PEER_ADDRESS" "$NAME" "$PEER" > /dev/null
  took=$(elapsed "$start")
  downtime=$(peer_virsh domjobinfo --completed "$NAME" | awk '/^Total downtime:/ {print $3}')
  echo "round $round: virsh migrate --live --p2p --copy-storage-all $took s, downtime ${downtime:-?} ms"
  virsh_live=$(echo "$virsh_live + $took" | bc -l)
  virsh_downtimes+=("${downtime:-0}")
  drop_leftover local_virsh "$NAME.qcow2"
  back_home
done
forget_domain local_virsh "$NAME"
drop_leftover local_virsh "$NAME.qcow2"

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }
live_ratio=$(echo "$tovik_live / $virsh_live" | bc -l)
printf 'live move, %s rounds: tovik %.2f s, virsh %.2f s, ratio %.3f (target <= 1.05)\n' "$ROUNDS" "$tovik_live" "$virsh_live" "$live_ratio"
tovik_downtime=$(median "${tovik_downtimes[@]}")
virsh_downtime=$(median "${virsh_downtimes[@]}")
printf 'downtime (median): tovik %s ms, virsh %s ms\n' "$tovik_downtime" "$virsh_downtime"
bench_line "live move 1 GiB disk total s" "$(printf %.2f "$tovik_live")" "$(printf %.2f "$virsh_live")" \
  "$(printf %.3f "$live_ratio")" "<= 1.05" "$(echo "$live_ratio <= 1.05" | bc -l | sed 's/1/yes/;s/0/no/')"
bench_line "live move downtime ms (median)" "$tovik_downtime" "$virsh_downtime" - - -

# Cold: a 1 GiB sparse raw disk, 256 MiB of it data in four runs.
COLD_DISK=$FOLDER/$COLD.img
truncate -s 1G "$COLD_DISK"
for offset in 0 300 600 900; do
  dd if=/dev/urandom of="$COLD_DISK" bs=1M seek="$offset" count=64 conv=notrunc status=none
done
domain_xml "$COLD" "$COLD_DISK" raw > "$SCRATCH/$COLD.xml"
local_virsh pool-refresh "$POOL" > /dev/null
local_virsh define "$SCRATCH/$COLD.xml" > /dev/null

tovik_cold=0
virsh_cold=0
for round in $(seq 1 "$ROUNDS"); do
  start=$(now)
  tovik vm move "$COLD" --to peer --cold > /dev/null
  took=$(elapsed "$start")
  echo "round $round: tovik vm move --cold $took s"
  tovik_cold=$(echo "$tovik_cold + $took" | bc -l)
  tovik --host peer vm move "$COLD" --to local --cold > /dev/null

  start=$(now)
  peer_virsh vol-create-as "$POOL" "$COLD.img" 1G --format raw > /dev/null
  local_virsh vol-download --pool "$POOL" "$COLD.img" /dev/stdout |
    peer_virsh vol-upload --pool "$POOL" "$COLD.img" /dev/stdin
  took=$(elapsed "$start")
  echo "round $round: virsh vol-download | virsh vol-upload $took s"
  virsh_cold=$(echo "$virsh_cold + $took" | bc -l)
  drop_leftover peer_virsh "$COLD.img"
done

cold_ratio=$(echo "$virsh_cold / $tovik_cold" | bc -l)
printf 'cold move, %s rounds: tovik %.2f s, virsh pipe %.2f s, ratio %.3f (target >= 0.9)\n' "$ROUNDS" "$tovik_cold" "$virsh_cold" "$cold_ratio"
bench_line "cold move 1 GiB sparse s" "$(printf %.2f "$tovik_cold")" "$(printf %.2f "$virsh_cold")" \
  "$(printf %.3f "$cold_ratio")" ">= 0.9" "$(echo "$cold_ratio >= 0.9" | bc -l | sed 's/1/yes/;s/0/no/')"
