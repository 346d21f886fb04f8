#!/bin/bash
# Boots the Debian test image once on qemu:///system and checks it end to end:
# serial console reaches "login:", the guest agent answers guest-ping and reports an address,
# `ssh ubuntu@<address>` works with a key given through a NoCloud seed, and an ACPI shutdown
# request powers the guest off. Prints the time of each milestone. Everything it creates is
# named tovik-test-… and removed again.
#
# Usage: scripts/debian-guest/verify-boot.sh [image]   (default: the cached debian-guest.qcow2)
# Environment: TOVIK_TEST_CACHE, TOVIK_VERIFY_TIMEOUT (seconds, default 300).
set -Eeuo pipefail

uri=qemu:///system
image="${1:-${TOVIK_TEST_CACHE:-/var/cache/tovik-test}/debian-guest.qcow2}"
timeout_s="${TOVIK_VERIFY_TIMEOUT:-300}"
suffix="$$-1"   # tovik-test-<purpose>-<pid>-<n>: leftovers of dead runs are recognisable
domain="tovik-test-debian-$suffix"
network="tovik-test-net-$suffix"
bridge="tovik-test-$(printf %04d $(($$ % 10000)))"   # at most 15 characters
virsh=(virsh -q -c "$uri")

log() { echo "verify-boot: $*"; }
die() { echo "verify-boot: FAILED: $*" >&2; exit 1; }

[ -f "$image" ] || die "no image at $image (run scripts/build-debian-guest.sh)"
for tool in virsh qemu-img genisoimage ssh ssh-keygen; do
    command -v "$tool" >/dev/null || die "missing $tool"
done
"${virsh[@]}" uri >/dev/null 2>&1 || die "libvirtd does not answer on $uri"

work="$(mktemp -d /var/tmp/tovik-test-verify-XXXXXX)"
chmod 0755 "$work"
cleanup() {
    "${virsh[@]}" destroy "$domain" >/dev/null 2>&1 || true
    "${virsh[@]}" undefine "$domain" >/dev/null 2>&1 || true
    "${virsh[@]}" net-destroy "$network" >/dev/null 2>&1 || true
    "${virsh[@]}" net-undefine "$network" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

# A /24 that no route and no libvirt network uses yet.
subnet=""
for third in $(shuf -i 160-250); do
    if ! ip -4 route | grep -q "^192\.168\.$third\." &&
        ! ip -4 addr | grep -q "192\.168\.$third\."; then
        subnet="192.168.$third"
        break
    fi
done
[ -n "$subnet" ] || die "no free 192.168.x.0/24 found"
sysctl -qw net.ipv4.ip_forward=1

cat >"$work/net.xml" <<EOF
<network>
  <name>$network</name>
  <forward mode="nat"/>
  <bridge name="$bridge" stp="on" delay="0"/>
  <ip address="$subnet.1" netmask="255.255.255.0">
    <dhcp><range start="$subnet.100" end="$subnet.200"/></dhcp>
  </ip>
</network>
EOF
"${virsh[@]}" net-define "$work/net.xml" >/dev/null
"${virsh[@]}" net-start "$network" >/dev/null

ssh-keygen -q -t ed25519 -N "" -f "$work/id_test"
mkdir "$work/seed"
cat >"$work/seed/user-data" <<EOF
#cloud-config
hostname: $domain
users:
  - name: ubuntu
    sudo: ALL=(ALL) NOPASSWD:ALL
    groups: users, admin
    shell: /bin/bash
    lock_passwd: false
    ssh_authorized_keys:
      - $(cat "$work/id_test.pub")
EOF
printf 'instance-id: %s\nlocal-hostname: %s\n' "$domain" "$domain" >"$work/seed/meta-data"
: >"$work/seed/vendor-data"
genisoimage -quiet -output "$work/seed.iso" -volid cidata -joliet -rock -input-charset utf-8 \
    "$work/seed"
qemu-img create -q -f qcow2 -F qcow2 -b "$image" "$work/disk.qcow2" 10G

cat >"$work/domain.xml" <<EOF
<domain type="qemu">
  <name>$domain</name>
  <memory unit="MiB">1024</memory>
  <vcpu placement="static">2</vcpu>
  <os>
    <type arch="x86_64" machine="pc">hvm</type>
    <boot dev="hd"/>
  </os>
  <features>
    <acpi/>
    <apic/>
    <tcg><tb-cache unit="MiB">128</tb-cache></tcg>
  </features>
  <devices>
    <emulator>/usr/bin/qemu-system-x86_64</emulator>
    <disk type="file" device="disk">
      <driver name="qemu" type="qcow2"/>
      <source file="$work/disk.qcow2"/>
      <target dev="vda" bus="virtio"/>
    </disk>
    <disk type="file" device="cdrom">
      <driver name="qemu" type="raw"/>
      <source file="$work/seed.iso"/>
      <target dev="hdc" bus="ide"/>
      <readonly/>
    </disk>
    <interface type="network">
      <source network="$network"/>
      <model type="virtio"/>
    </interface>
    <serial type="pty">
      <log file="$work/console.log" append="off"/>
      <target type="isa-serial" port="0"><model name="isa-serial"/></target>
    </serial>
    <console type="pty"><target type="serial" port="0"/></console>
    <channel type="unix">
      <target type="virtio" name="org.qemu.guest_agent.0"/>
    </channel>
  </devices>
</domain>
EOF
"${virsh[@]}" define "$work/domain.xml" >/dev/null
started=$(date +%s.%N)
since() { awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
"${virsh[@]}" start "$domain" >/dev/null
log "started $domain (network $network, $subnet.0/24)"

agent() { "${virsh[@]}" qemu-agent-command --timeout 5 "$domain" "$1" 2>/dev/null; }
ssh_guest() {
    ssh -i "$work/id_test" -o BatchMode=yes -o StrictHostKeyChecking=no \
        -o UserKnownHostsFile=/dev/null -o ConnectTimeout=5 -o LogLevel=ERROR "ubuntu@$address" "$@"
}

t_login="" t_agent="" t_address="" t_ssh="" address=""
deadline=$(($(date +%s) + timeout_s))
while [ -z "$t_ssh" ] || [ -z "$t_login" ]; do
    [ "$(date +%s)" -lt "$deadline" ] || {
        tail -n 40 "$work/console.log" >&2 || true
        die "timed out after ${timeout_s}s (login=${t_login:-no} agent=${t_agent:-no}" \
            "address=${t_address:-no} ssh=${t_ssh:-no})"
    }
    if [ -z "$t_login" ] && grep -q "login:" "$work/console.log" 2>/dev/null; then
        t_login=$(since); log "console shows login: after ${t_login}s"
    fi
    if [ -z "$t_agent" ] && agent '{"execute":"guest-ping"}' | grep -q '"return"'; then
        t_agent=$(since); log "guest-ping answered after ${t_agent}s"
    fi
    if [ -n "$t_agent" ] && [ -z "$address" ]; then
        address="$(agent '{"execute":"guest-network-get-interfaces"}' |
            grep -o '"ip-address":"[0-9.]*"' | cut -d'"' -f4 | grep -v '^127\.' | head -n 1 || true)"
        if [ -n "$address" ]; then t_address=$(since); log "agent reports $address after ${t_address}s"; fi
    fi
    if [ -n "$address" ] && [ -z "$t_ssh" ] && ssh_guest true 2>/dev/null; then
        t_ssh=$(since); log "ssh ubuntu@$address true succeeded after ${t_ssh}s"
    fi
    sleep 1
done

log "guest: $(ssh_guest 'echo "$(hostname) $(uname -r) user=$(id -un)"; sudo -n true && echo sudo=ok')"
log "root fs: $(ssh_guest 'df -h / | tail -n 1')"
log "cloud-init: $(ssh_guest 'cloud-init status --wait >/dev/null 2>&1; cloud-init status --long | tr "\n" " "' || true)"
log "agent service: $(ssh_guest 'systemctl is-active qemu-guest-agent ssh systemd-networkd | tr "\n" " "')"
log "failed units: $(ssh_guest 'systemctl --failed --no-legend | tr "\n" ";"' || true)"
log "osinfo: $(agent '{"execute":"guest-get-osinfo"}')"
log "memory: qemu RSS $(ps -o rss= -p "$(pgrep -f "guest=$domain," | head -n 1)" | awk '{printf "%d MiB", $1/1024}')"

"${virsh[@]}" shutdown "$domain" >/dev/null
shutdown_started=$(date +%s)
while [ "$("${virsh[@]}" domstate "$domain")" != "shut off" ]; do
    [ $(($(date +%s) - shutdown_started)) -lt 120 ] || die "ACPI shutdown ignored for 120 s"
    sleep 1
done
log "ACPI shutdown powered off after $(($(date +%s) - shutdown_started))s"
log "OK: login ${t_login}s, agent ${t_agent}s, address ${t_address}s, ssh ${t_ssh}s"
