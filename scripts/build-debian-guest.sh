#!/bin/bash
# Builds the full Debian 12 test guest image used by the system tests:
#   $TOVIK_TEST_CACHE/debian-guest.qcow2   (default cache: /var/cache/tovik-test)
#
# Debian packages only: debootstrap (minbase) + systemd, udev, dbus, then apt inside the root tree
# for the cloud kernel, cloud-init (NoCloud only), qemu-guest-agent and openssh-server.
# The boot disk is assembled without loop devices or mounts: an MBR disk with a FAT partition
# (syslinux, kernel, initrd) and an ext4 root partition made by `mkfs.ext4 -d`, then qcow2.
#
# Boot it on machine "pc" (i440fx) with the disk on virtio (or IDE); a NoCloud seed ISO labelled
# "cidata" must be on IDE (the cloud kernel has no AHCI driver). The serial console is ttyS0.
#
# Idempotent: when the image exists and its stamp matches these build files, nothing is done.
# Run as root. Environment:
#   TOVIK_TEST_CACHE     cache folder (default /var/cache/tovik-test)
#   TOVIK_DEBIAN_MIRROR  Debian mirror (default http://deb.debian.org/debian)
#   TOVIK_FORCE_REBUILD  set to 1 to rebuild even when the stamp matches
set -Eeuo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
files="$here/debian-guest"
cache="${TOVIK_TEST_CACHE:-/var/cache/tovik-test}"
mirror="${TOVIK_DEBIAN_MIRROR:-http://deb.debian.org/debian}"
suite=bookworm
image="$cache/debian-guest.qcow2"
stamp_file="$image.stamp"

boot_start_mib=1
boot_size_mib=64
root_size_mib=2048
root_uuid=5d1e0c1a-7a0b-4c5e-9d2f-0b7e1a7e57a1

step_name=""
step_started=0
build_started=$(date +%s.%N)

fail() {
    echo "build-debian-guest: FAILED in step '${step_name:-startup}': $*" >&2
    exit 1
}
on_error() {
    local status=$?
    echo "build-debian-guest: FAILED in step '${step_name:-startup}' (exit status $status," \
        "line ${BASH_LINENO[0]})" >&2
    exit "$status"
}
trap on_error ERR

elapsed() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }
end_step() {
    if [ -n "$step_name" ]; then
        echo "build-debian-guest: step '$step_name' done in $(elapsed "$step_started") s"
    fi
}
step() {
    end_step
    step_name="$1"
    step_started=$(date +%s.%N)
    echo "build-debian-guest: step '$step_name'..."
}

compute_stamp() {
    {
        echo "suite=$suite mirror=$mirror root=$root_size_mib boot=$boot_size_mib uuid=$root_uuid"
        cat "${BASH_SOURCE[0]}"
        find "$files" -type f ! -name verify-boot.sh | LC_ALL=C sort | xargs cat
    } | sha256sum | cut -d' ' -f1
}

[ "$(id -u)" = 0 ] || fail "must run as root"
mkdir -p "$cache"
chmod 0755 "$cache"

# One build at a time per cache folder.
exec 9>"$cache/.debian-guest.lock"
flock 9

stamp="$(compute_stamp)"
if [ -f "$image" ] && [ -f "$stamp_file" ] && [ "$(cat "$stamp_file")" = "$stamp" ] &&
    [ "${TOVIK_FORCE_REBUILD:-0}" != 1 ]; then
    echo "build-debian-guest: $image is up to date"
    exit 0
fi

step "host tools"
need=()
for pair in debootstrap:debootstrap mkfs.ext4:e2fsprogs mkfs.vfat:dosfstools mcopy:mtools \
    syslinux:syslinux sfdisk:fdisk qemu-img:qemu-utils unshare:util-linux flock:util-linux; do
    command -v "${pair%%:*}" >/dev/null 2>&1 || need+=("${pair#*:}")
done
[ -f /usr/lib/syslinux/mbr/mbr.bin ] || need+=(syslinux-common)
if [ ${#need[@]} -gt 0 ]; then
    echo "build-debian-guest: installing ${need[*]}"
    apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null ||
        { apt-get update -q >/dev/null && apt-get install -y -q --no-install-recommends "${need[@]}" >/dev/null; }
fi

work="$cache/debian-guest.work"
root="$work/root"
rm -rf "$work"
mkdir -p "$work" "$cache/debs" "$cache/apt-archives"
cleanup() { rm -rf "$work" "$image.tmp"; }
trap cleanup EXIT

step "debootstrap"
debootstrap --variant=minbase --include=systemd,systemd-sysv,udev,dbus,kmod \
    --cache-dir="$cache/debs" "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 30 "$work/debootstrap.log" >&2; fail "debootstrap failed (log above)"; }

step "configure root tree"
install -m 0644 "$files/01-tovik-nodoc" "$root/etc/dpkg/dpkg.cfg.d/01-tovik-nodoc"
echo "deb $mirror $suite main" >"$root/etc/apt/sources.list"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
mkdir -p "$root/etc/cloud/cloud.cfg.d" "$root/etc/systemd/network" \
    "$root/etc/systemd/system/systemd-networkd-wait-online.service.d"
install -m 0644 "$files/99-tovik.cfg" "$root/etc/cloud/cloud.cfg.d/99-tovik.cfg"
install -m 0644 "$files/10-tovik-dhcp.network" "$root/etc/systemd/network/10-tovik-dhcp.network"
install -m 0644 "$files/wait-online-any.conf" \
    "$root/etc/systemd/system/systemd-networkd-wait-online.service.d/10-tovik-any.conf"
install -m 0644 "$files/tovik-ssh-host-keys.service" \
    "$root/etc/systemd/system/tovik-ssh-host-keys.service"
echo debian >"$root/etc/hostname"
printf '127.0.0.1\tlocalhost\n127.0.1.1\tdebian\n::1\tlocalhost ip6-localhost ip6-loopback\n' \
    >"$root/etc/hosts"
echo "LANG=C.UTF-8" >"$root/etc/default/locale"
printf 'UUID=%s\t/\text4\tdefaults,errors=remount-ro\t0\t1\n' "$root_uuid" >"$root/etc/fstab"
# Reuse downloaded packages between builds.
find "$cache/apt-archives" -name '*.deb' -exec cp -t "$root/var/cache/apt/archives/" {} + 2>/dev/null || true

step "install packages in root tree"
install -m 0755 "$files/chroot-setup.sh" "$root/tovik-chroot-setup.sh"
# A private mount namespace: /proc inside the tree disappears with the process, whatever happens.
unshare --mount --propagation private /bin/sh -c \
    'mount -t proc proc "$1/proc" && exec chroot "$1" /tovik-chroot-setup.sh' sh "$root" \
    >"$work/chroot-setup.log" 2>&1 ||
    { tail -n 40 "$work/chroot-setup.log" >&2; fail "package installation in the root tree failed (log above)"; }
rm -f "$root/tovik-chroot-setup.sh" "$root/usr/sbin/policy-rc.d"
: >"$root/etc/resolv.conf"
find "$root/var/cache/apt/archives" -name '*.deb' -exec mv -t "$cache/apt-archives/" {} + 2>/dev/null || true
rm -f "$root"/var/cache/apt/archives/*.deb

step "extract kernel and initrd"
kernel="$(ls "$root"/boot/vmlinuz-* | sort -V | tail -n 1)"
initrd="$(ls "$root"/boot/initrd.img-* | sort -V | tail -n 1)"
[ -f "$kernel" ] && [ -f "$initrd" ] || fail "no kernel or initrd in /boot"
echo "build-debian-guest: kernel $(basename "$kernel")"
cp "$kernel" "$work/vmlinuz"
cp "$initrd" "$work/initrd.img"
# The boot partition holds the only copies that are used; keep the root tree small.
rm -f "$root"/boot/vmlinuz-* "$root"/boot/initrd.img-*

step "boot partition (FAT + syslinux)"
sed "s/@ROOT_UUID@/$root_uuid/" "$files/syslinux.cfg.in" >"$work/syslinux.cfg"
mkfs.vfat -C -n TOVIKBOOT -h $((boot_start_mib * 2048)) "$work/boot.img" $((boot_size_mib * 1024)) >/dev/null
mcopy -i "$work/boot.img" "$work/vmlinuz" "$work/initrd.img" "$work/syslinux.cfg" ::/
syslinux --install "$work/boot.img"

step "assemble disk (MBR, FAT partition, ext4 root by mkfs.ext4 -d)"
disk="$work/disk.raw"
root_start_mib=$((boot_start_mib + boot_size_mib))
disk_bytes=$(((root_start_mib + root_size_mib) * 1024 * 1024))
truncate -s "$disk_bytes" "$disk"
sfdisk --quiet "$disk" <<EOF
label: dos
unit: sectors
start=$((boot_start_mib * 2048)), size=$((boot_size_mib * 2048)), type=c, bootable
start=$((root_start_mib * 2048)), type=83
EOF
dd if=/usr/lib/syslinux/mbr/mbr.bin of="$disk" bs=440 count=1 conv=notrunc status=none
dd if="$work/boot.img" of="$disk" bs=1M seek=$boot_start_mib conv=notrunc,sparse status=none
# The root file system is written straight into its partition (no loop device, no mount).
mkfs.ext4 -q -F -L tovik-root -U "$root_uuid" \
    -E offset=$((root_start_mib * 1024 * 1024)),lazy_itable_init=1,lazy_journal_init=1 \
    -d "$root" "$disk" "${root_size_mib}M" >/dev/null
[ "$(stat -c %s "$disk")" = "$disk_bytes" ] || fail "disk image has an unexpected size after mkfs.ext4"

step "convert to qcow2"
# zstd-compressed clusters: half the size, and readable as a backing file by QEMU >= 5.1.
qemu-img convert -c -W -m 8 -o compression_type=zstd -f raw -O qcow2 "$disk" "$image.tmp"
chmod 0644 "$image.tmp"
mv -f "$image.tmp" "$image"
echo "$stamp" >"$stamp_file"
end_step
step_name="done"

echo "build-debian-guest: built $image ($(du -h "$image" | cut -f1)) in $(elapsed "$build_started") s"
