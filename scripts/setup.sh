#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine (root, no systemd) to build and test tovik:
# Debian packages, /dev/kvm access, IP forwarding, the libvirt daemons and the
# web UI's node modules. Idempotent: a second run on a ready machine takes
# seconds. Each step prints its duration; a failing step stops the script.
#
#   scripts/setup.sh
#
# Environment: TOVIK_LIBVIRT_WAIT (seconds to wait for qemu:///system, default 60).
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "${script_dir}/.." && pwd)
# shellcheck source=scripts/lib.sh
source "${script_dir}/lib.sh"

build_packages=(
  build-essential cmake ninja-build pkg-config clang-format
  libvirt-dev libboost1.81-dev libboost-url1.81-dev libcurl4-openssl-dev libcli11-dev
  nlohmann-json3-dev libpugixml-dev libssl-dev libcrypt-dev libgtest-dev libgmock-dev
  zlib1g-dev libbrotli-dev libpng-dev
)
runtime_packages=(
  libvirt-daemon-system libvirt-clients qemu-system-x86 qemu-utils genisoimage
  dnsmasq-base iptables iproute2 openssh-client chromium
  openssh-server util-linux  # the test peer host (scripts/peer-host.sh): its sshd, unshare and nsenter
  python3-yaml  # the seed-image tests read user-data back with PyYAML
)
# Test guest builders (scripts/build-tiny-guest.sh, scripts/build-debian-guest.sh).
# The web benchmark's reference server and load generator (bench/web), and
# the profiler for finding where a benchmark's time goes (perf record).
bench_packages=(nginx-light wrk linux-perf)
# The Debian package and its checks (make deb, scripts/test-package.sh).
package_packages=(debhelper lintian dpkg-dev systemd man-db)
# The metrics test checks the scrape with promtool; the completion tests load
# the zsh and fish scripts.
test_packages=(prometheus zsh fish)
guest_packages=(
  busybox-static cpio gzip dosfstools mtools syslinux syslinux-common e2fsprogs
  debootstrap util-linux libc-bin fdisk
)

install_packages() {
  local wanted=("${build_packages[@]}" "${runtime_packages[@]}" "${guest_packages[@]}" "${bench_packages[@]}"
    "${package_packages[@]}" "${test_packages[@]}")
  if [[ -f ${repo_dir}/web/package-lock.json ]] && ! command -v npm >/dev/null; then
    wanted+=(nodejs npm)
  fi
  local missing
  mapfile -t missing < <(missing_packages "${wanted[@]}")
  if ((${#missing[@]} == 0)); then
    echo "    all ${#wanted[@]} packages are installed"
    return 0
  fi
  echo "    installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # A machine may come back with an install that was cut off (a package left
  # half configured): dpkg refuses every new install until it is finished.
  if [[ -n $(dpkg --audit 2>/dev/null) ]]; then
    echo "    finishing an interrupted package install"
    dpkg --configure -a
  fi
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

open_kvm() {
  if [[ -e /dev/kvm ]]; then
    chgrp kvm /dev/kvm
    chmod 0660 /dev/kvm
    echo "    /dev/kvm: $(stat -c '%U:%G %a' /dev/kvm)"
  else
    echo "    no /dev/kvm (guests run under software emulation)"
  fi
}

enable_forwarding() {
  sysctl -q -w net.ipv4.ip_forward=1
}

# Starts a daemon in the background unless this host's one runs. The pid file
# tells, not the process name: a peer test host runs daemons of the same names
# in its own namespaces (with its own /run).
start_daemon() {
  local name=$1 pid
  pid=$(cat "/run/${name}.pid" 2>/dev/null || true)
  if [[ -n ${pid} ]] && kill -0 "${pid}" 2>/dev/null; then
    echo "    ${name} is running (pid ${pid})"
    return 0
  fi
  "${name}" -d
  echo "    ${name} started"
}

start_daemons() {
  start_daemon virtlogd
  start_daemon libvirtd
}

wait_for_libvirt() {
  local timeout=${TOVIK_LIBVIRT_WAIT:-60} deadline output
  deadline=$((SECONDS + timeout))
  while ((SECONDS < deadline)); do
    if output=$(virsh -c qemu:///system uri 2>&1); then
      echo "    libvirt answers: ${output}"
      return 0
    fi
    sleep 0.5
  done
  echo "libvirtd did not answer 'virsh -c qemu:///system uri' within ${timeout} s; last output: ${output}" >&2
  pgrep -a -x libvirtd >&2 || echo "libvirtd is not running" >&2
  return 1
}

install_web_modules() {
  local web=${repo_dir}/web
  if [[ ! -f ${web}/package-lock.json ]]; then
    echo "    no web/package-lock.json: nothing to install"
    return 0
  fi
  if [[ -d ${web}/node_modules && ! ${web}/package-lock.json -nt ${web}/node_modules ]]; then
    echo "    web/node_modules is current"
    return 0
  fi
  # The browser tests drive Debian's Chromium: no browser download.
  (cd "${web}" && PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund)
  touch "${web}/node_modules"
}

# The OpenAPI 3.1 validator of the API document test (tests/openapi).
install_openapi_check_modules() {
  local dir=${repo_dir}/tests/openapi
  if [[ -d ${dir}/node_modules && ! ${dir}/package-lock.json -nt ${dir}/node_modules ]]; then
    echo "    tests/openapi/node_modules is current"
    return 0
  fi
  (cd "${dir}" && npm ci --no-audit --no-fund)
  touch "${dir}/node_modules"
}

main() {
  require_root
  local started=$SECONDS
  step "Debian packages" install_packages
  step "/dev/kvm access" open_kvm
  step "IPv4 forwarding" enable_forwarding
  step "libvirt daemons (virtlogd, libvirtd)" start_daemons
  step "wait for qemu:///system" wait_for_libvirt
  step "web UI node modules" install_web_modules
  step "OpenAPI validator node modules" install_openapi_check_modules
  echo "setup finished in $((SECONDS - started)) s"
}

main "$@"
