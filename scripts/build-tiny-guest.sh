#!/usr/bin/env bash
# Builds the tiny test guest once and caches it outside the build tree.
#
#   scripts/build-tiny-guest.sh            build when missing or outdated
#   scripts/build-tiny-guest.sh --force    build again
#   scripts/build-tiny-guest.sh --print-dir  print the output folder and exit
#
# Output folder: ${TOVIK_TEST_CACHE:-/var/cache/tovik-test}/tiny-guest/ with
#   vmlinuz           kernel of Debian's linux-image-cloud-amd64 (not installed)
#   initrd.img        busybox-static init, getty on ttyS0, udhcpc, acpid, qemu-ga
#   tiny-guest.qcow2  a disk that boots by itself (MBR + FAT partition with
#                     syslinux holding vmlinuz and initrd.img), usable as a template
#   stamp             version stamp; the guest is rebuilt when it changes
# Direct kernel boot: kernel vmlinuz, initrd initrd.img, cmdline "console=ttyS0".
# Only Debian packages are used; nothing is mounted and no loop device is used.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=scripts/lib.sh
source "${script_dir}/lib.sh"

cache_root=${TOVIK_TEST_CACHE:-/var/cache/tovik-test}
output_dir=${cache_root}/tiny-guest
files_dir=${script_dir}/tiny-guest
disk_mib=64
partition_start_sector=2048

if [[ ${1:-} == --print-dir ]]; then
  echo "${output_dir}"
  exit 0
fi
force=false
[[ ${1:-} == --force ]] && force=true

# The stamp covers this script and every guest file: editing one rebuilds.
stamp=$(cat "${BASH_SOURCE[0]}" "${files_dir}"/* | sha256sum | cut -d' ' -f1)

is_current() {
  [[ -f ${output_dir}/stamp && $(cat "${output_dir}/stamp") == "${stamp}" ]] &&
    [[ -s ${output_dir}/vmlinuz && -s ${output_dir}/initrd.img && -s ${output_dir}/tiny-guest.qcow2 ]]
}

check_tools() {
  local tool package missing=()
  for pair in apt-get:apt dpkg-deb:dpkg cpio:cpio gzip:gzip mkfs.fat:dosfstools mcopy:mtools \
    syslinux:syslinux qemu-img:qemu-utils ldd:libc-bin flock:util-linux; do
    tool=${pair%%:*}
    package=${pair##*:}
    command -v "${tool}" >/dev/null || missing+=("${tool} (package ${package})")
  done
  [[ -r /usr/lib/syslinux/mbr/mbr.bin ]] || missing+=("/usr/lib/syslinux/mbr/mbr.bin (package syslinux-common)")
  if ((${#missing[@]})); then
    echo "missing tools: ${missing[*]}; run scripts/setup.sh" >&2
    return 1
  fi
}

# Fetches the .deb files into $work/debs and unpacks each into $work/pkg/<name>.
fetch_packages() {
  ensure_apt_lists
  local kernel_package
  kernel_package=$(apt-cache depends linux-image-cloud-amd64 | awk '/Depends: linux-image-/ {print $2; exit}')
  [[ -n ${kernel_package} ]] || { echo "cannot resolve linux-image-cloud-amd64" >&2; return 1; }
  mkdir -p "${work}/debs" "${work}/pkg"
  (cd "${work}/debs" && apt-get download -q -o APT::Sandbox::User=root \
    "${kernel_package}" busybox-static qemu-guest-agent) || return 1
  local deb name
  for deb in "${work}"/debs/*.deb; do
    name=$(dpkg-deb -f "${deb}" Package)
    dpkg-deb -x "${deb}" "${work}/pkg/${name}"
    echo "${name} $(dpkg-deb -f "${deb}" Version)" >>"${work}/versions.txt"
  done
  kernel_root=${work}/pkg/${kernel_package}
  kernel_version=${kernel_package#linux-image-}
}

# Appends the module and everything it depends on (dependencies first) to the
# ordered list; reads the "depends=" field of each .ko's modinfo section.
declare -A module_paths=() module_done=()
module_order=()
add_module() {
  local name=${1//-/_} path dependency
  [[ -n ${module_done[${name}]:-} ]] && return 0
  path=${module_paths[${name}]:-}
  if [[ -z ${path} ]]; then
    # Built into the kernel: nothing to load.
    grep -q "/${name}.ko" "${kernel_root}/lib/modules/${kernel_version}/modules.builtin" 2>/dev/null && return 0
    echo "kernel module ${name} not found" >&2
    return 1
  fi
  module_done[${name}]=1
  local depends
  depends=$(tr '\0' '\n' <"${path}" | grep -a '^depends=' | head -n1 | cut -d= -f2 || true)
  for dependency in ${depends//,/ }; do
    add_module "${dependency}" || return 1
  done
  module_order+=("${name}")
}

install_modules() {
  local root=$1 path name
  local modules_dir=${kernel_root}/lib/modules/${kernel_version}
  while IFS= read -r path; do
    name=$(basename "${path}" .ko)
    module_paths[${name//-/_}]=${path}
  done < <(find "${modules_dir}/kernel" -name '*.ko')
  while read -r name; do
    [[ -n ${name} ]] && { add_module "${name}" || return 1; }
  done <"${files_dir}/modules"
  mkdir -p "${root}/lib/modules"
  : >"${root}/etc/modules.order"
  for name in "${module_order[@]}"; do
    cp "${module_paths[${name}]}" "${root}/lib/modules/${name}.ko"
    echo "${name}.ko" >>"${root}/etc/modules.order"
  done
}

# Copies a dynamically linked program and the host's copies of its libraries.
install_program_with_libraries() {
  local root=$1 program=$2 target=$3 line library
  install -D -m 0755 "${program}" "${root}${target}"
  while read -r line; do
    if [[ ${line} == *"not found"* ]]; then
      echo "library of ${program##*/} missing on this host: ${line}" >&2
      return 1
    fi
    library=$(awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\//) { print $i; exit } }' <<<"${line}")
    [[ -n ${library} ]] || continue
    mkdir -p "${root}$(dirname "${library}")"
    cp -L "${library}" "${root}${library}"
  done < <(ldd "${program}")
}

make_root_tree() {
  local root=${work}/root busybox applet
  mkdir -p "${root}"/{bin,sbin,usr/bin,usr/sbin,usr/local/sbin,etc/init.d,etc/acpi,proc,sys,dev,run,tmp,root,var/lib,var/log}
  mkdir -p "${root}/usr/share/udhcpc"
  ln -s ../run "${root}/var/run"
  busybox=${work}/pkg/busybox-static/bin/busybox
  install -m 0755 "${busybox}" "${root}/bin/busybox"
  for applet in $("${busybox}" --list-full); do
    [[ -e ${root}/${applet} ]] || ln -s /bin/busybox "${root}/${applet}"
  done
  ln -s /bin/busybox "${root}/init"
  install -m 0644 "${files_dir}/inittab" "${root}/etc/inittab"
  install -m 0755 "${files_dir}/rcS" "${root}/etc/init.d/rcS"
  install -m 0755 "${files_dir}/run-qemu-ga" "${root}/usr/local/sbin/run-qemu-ga"
  install -m 0755 "${files_dir}/poweroff" "${root}/etc/acpi/poweroff"
  install -m 0644 "${files_dir}/acpid.conf" "${root}/etc/acpid.conf"
  install -m 0755 "${files_dir}/udhcpc.script" "${root}/usr/share/udhcpc/default.script"
  local file
  for file in os-release passwd group issue hostname; do
    install -m 0644 "${files_dir}/${file}" "${root}/etc/${file}"
  done
  install_program_with_libraries "${root}" "${work}/pkg/qemu-guest-agent/usr/sbin/qemu-ga" /usr/sbin/qemu-ga
  install_modules "${root}"
}

make_initrd() {
  (cd "${work}/root" && find . | cpio -o -H newc -R 0:0 --quiet) | gzip -6 >"${work}/out/initrd.img"
  cp "${kernel_root}/boot/vmlinuz-${kernel_version}" "${work}/out/vmlinuz"
}

# Little-endian bytes of a 32-bit number as a printf escape string.
le32() {
  printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) $((($1 >> 16) & 255)) $((($1 >> 24) & 255))
}

# MBR (syslinux boot code, one bootable FAT16-LBA partition) + FAT file system
# with syslinux, kernel and initrd, written with mtools; then converted to qcow2.
make_disk() {
  local raw=${work}/disk.raw part=${work}/part.img
  local total_sectors=$((disk_mib * 2048))
  local part_sectors=$((total_sectors - partition_start_sector))
  mkfs.fat -C -n TOVIKTINY "${part}" $((part_sectors / 2)) >/dev/null
  syslinux --install "${part}"
  mcopy -i "${part}" "${work}/out/vmlinuz" "${work}/out/initrd.img" "${files_dir}/syslinux.cfg" ::/
  truncate -s "${disk_mib}M" "${raw}"
  dd if=/usr/lib/syslinux/mbr/mbr.bin of="${raw}" bs=440 count=1 conv=notrunc status=none
  local entry
  entry="\\x80\\x20\\x21\\x00\\x0e\\xfe\\xff\\xff$(le32 "${partition_start_sector}")$(le32 "${part_sectors}")"
  # shellcheck disable=SC2059
  printf "${entry}" | dd of="${raw}" bs=1 seek=446 conv=notrunc status=none
  printf '\x55\xaa' | dd of="${raw}" bs=1 seek=510 conv=notrunc status=none
  dd if="${part}" of="${raw}" bs=512 seek="${partition_start_sector}" conv=notrunc status=none
  qemu-img convert -f raw -O qcow2 "${raw}" "${work}/out/tiny-guest.qcow2"
}

publish() {
  chmod 0755 "${cache_root}" "${output_dir}"
  chmod 0644 "${work}"/out/*
  local file
  rm -f "${output_dir}/stamp"
  for file in vmlinuz initrd.img tiny-guest.qcow2; do
    mv -f "${work}/out/${file}" "${output_dir}/${file}"
  done
  cp "${work}/versions.txt" "${output_dir}/versions.txt"
  echo "${stamp}" >"${output_dir}/stamp"
}

main() {
  local started=$SECONDS
  mkdir -p "${output_dir}"
  exec 9>"${cache_root}/tiny-guest.lock"
  flock 9
  if ! ${force} && is_current; then
    echo "tiny guest is up to date in ${output_dir} (checked in $((SECONDS - started)) s)"
    return 0
  fi
  step "check tools" check_tools
  work=$(mktemp -d "${cache_root}/tiny-guest.build.XXXXXX")
  trap 'rm -rf "${work}"' EXIT
  mkdir -p "${work}/out"
  step "fetch kernel, busybox-static, qemu-guest-agent" fetch_packages
  step "assemble root tree" make_root_tree
  step "write kernel and initramfs" make_initrd
  step "write bootable disk" make_disk
  step "publish to ${output_dir}" publish
  echo "tiny guest built in $((SECONDS - started)) s:"
  ls -l "${output_dir}/vmlinuz" "${output_dir}/initrd.img" "${output_dir}/tiny-guest.qcow2"
  sed 's/^/  /' "${output_dir}/versions.txt"
}

main
