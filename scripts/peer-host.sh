#!/usr/bin/env bash
# A second, independent libvirt host on this machine, for the tests of remote
# hosts. Its libvirtd, virtlogd and sshd run in a network namespace of their
# own and a private mount namespace: private /run, /etc/libvirt,
# /var/lib/libvirt, /var/log/libvirt, /var/cache/libvirt and /var/lib/tovik.
# A veth pair joins it to this machine (10.254.0.1/30 here, 10.254.0.2/30
# there). Its libvirtd listens for TCP on 10.254.0.2 only, without
# authentication (a test host only); its sshd on 10.254.0.2 lets root in with
# a key made for the test. It has a started dir pool "default"
# (/var/lib/libvirt/images there) and an isolated network "default" with DHCP.
#
#   scripts/peer-host.sh start            start it (a running peer is left as it is)
#   scripts/peer-host.sh stop             stop it and remove everything it made
#   scripts/peer-host.sh uri tcp|ssh      print the URI of its libvirtd (fails unless it is up)
#   scripts/peer-host.sh libvirtd stop|start   stop or start only its libvirtd (the host "goes down")
#   scripts/peer-host.sh status           "up" or "down" (exit status 0 or 1)
#
# Nothing is ever sent to the peer's address before the route to it has been
# checked to go through the peer's veth: without the peer, that address must
# never leave this machine. While the peer runs, a blackhole route for the
# peer's /24 keeps the rest of it on this machine too; `stop` leaves that
# route in place (its whole purpose is to hold while no peer is up).
#
# Environment: TOVIK_PEER_NAME (namespace and state names, default
# tovik-peer), TOVIK_PEER_NET (the /30's first three octets inside
# 10.254.0.0/16, default 10.254.0), TOVIK_PEER_STATE (its private folders,
# default /var/lib/<name>). Two peers with other names and nets can run at once.
set -euo pipefail

script=$(readlink -f "${BASH_SOURCE[0]}")
name=${TOVIK_PEER_NAME:-tovik-peer}
net=${TOVIK_PEER_NET:-10.254.0}
state=${TOVIK_PEER_STATE:-/var/lib/${name}}
here_address=${net}.1
peer_address=${net}.2
here_link=${name:0:13}0
peer_link=${name:0:13}1
tcp_uri=qemu+tcp://${peer_address}/system
ssh_uri="qemu+ssh://root@${peer_address}/system?keyfile=${state}/client/id_ed25519"

die() {
  echo "peer-host: $*" >&2
  exit 1
}

check_settings() {
  [[ $name =~ ^[a-z][a-z0-9-]{0,20}$ ]] || die "TOVIK_PEER_NAME must be up to 21 of a-z, 0-9 and -"
  if ! [[ $net =~ ^10\.254\.([0-9]{1,3})$ ]] || ((BASH_REMATCH[1] > 255)); then
    die "TOVIK_PEER_NET must be 10.254.N (0 <= N <= 255)"
  fi
  # `stop` removes this folder: it must be one of the peer's own.
  [[ $state == /* && $(basename "$state") == tovik-* ]] ||
    die "TOVIK_PEER_STATE must be an absolute folder whose name starts with tovik-"
}

# The route to the peer's address goes through its veth: only then may
# anything be sent there.
route_is_ours() {
  ip -o route get "$peer_address" 2>/dev/null | grep -q " dev ${here_link} "
}

require_route() {
  route_is_ours || die "the route to ${peer_address} does not go through ${here_link}: the peer is not up"
}

namespace_exists() { ip netns list | grep -qw "^${name}"; }

# The PID of a process of the peer called `comm`, if one runs.
peer_pid() {
  local pid
  namespace_exists || return 1
  for pid in $(ip netns pids "$name"); do
    if [[ $(cat "/proc/${pid}/comm" 2>/dev/null) == "$1" ]]; then
      echo "$pid"
      return 0
    fi
  done
  return 1
}

# Runs a command inside the peer's namespaces (those of its virtlogd, which
# runs as long as the peer does).
in_peer() {
  local anchor
  anchor=$(peer_pid virtlogd) || die "the peer's virtlogd is not running"
  nsenter -t "$anchor" -m -n "$@"
}

libvirtd_answers() {
  route_is_ours && timeout 5 virsh -q -c "$tcp_uri" uri >/dev/null 2>&1
}

# wait_for <seconds> <command...>: polls the command every 0.2 s.
wait_for() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    (($(date +%s) < deadline)) || return 1
    sleep 0.2
  done
}

is_up() {
  namespace_exists && route_is_ours && peer_pid sshd >/dev/null && libvirtd_answers
}

# --- start ------------------------------------------------------------------

make_state() {
  rm -rf "$state"
  mkdir -p "$state"
  chmod 0700 "$state"
  mkdir -p "$state"/{lib-libvirt,log-libvirt/qemu,cache-libvirt,lib-tovik/images,ssh,client}
  # The host's settings without its guests, networks, pools and secrets.
  cp -a /etc/libvirt "$state/etc-libvirt"
  rm -rf "$state/etc-libvirt/qemu" "$state/etc-libvirt/storage" "$state/etc-libvirt/secrets"
  mkdir -p "$state/etc-libvirt/qemu/networks/autostart" "$state/etc-libvirt/storage/autostart"
  cat >"$state/etc-libvirt/libvirtd.conf" <<EOF
listen_tls = 0
listen_tcp = 1
listen_addr = "${peer_address}"
auth_tcp = "none"
auth_unix_rw = "none"
EOF
  # QEMU's capabilities probed by the host's daemon: the peer starts without
  # probing again (a few seconds less).
  if [[ -d /var/cache/libvirt/qemu ]]; then cp -a /var/cache/libvirt/qemu "$state/cache-libvirt/"; fi
  local folder
  for folder in images qemu dnsmasq boot; do mkdir -p "$state/lib-libvirt/$folder"; done
  chmod 0711 "$state/lib-libvirt/images"
  if id libvirt-qemu >/dev/null 2>&1; then
    chown libvirt-qemu:libvirt-qemu "$state/lib-libvirt/qemu"
    chmod 0750 "$state/lib-libvirt/qemu"
  fi
  make_ssh_files
}

make_ssh_files() {
  ssh-keygen -q -t ed25519 -N '' -C "${name}-host" -f "$state/ssh/host_ed25519_key"
  ssh-keygen -q -t ed25519 -N '' -C "${name}-client" -f "$state/client/id_ed25519"
  install -m 0600 "$state/client/id_ed25519.pub" "$state/ssh/authorized_keys"
  cat >"$state/ssh/sshd_config" <<EOF
ListenAddress ${peer_address}
Port 22
HostKey ${state}/ssh/host_ed25519_key
AuthorizedKeysFile ${state}/ssh/authorized_keys
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PidFile /run/sshd.pid
AllowTcpForwarding yes
EOF
}

make_link() {
  ip netns add "$name"
  ip link add "$here_link" type veth peer name "$peer_link"
  ip link set "$peer_link" netns "$name"
  ip addr add "${here_address}/30" dev "$here_link"
  ip link set "$here_link" up
  ip -n "$name" addr add "${peer_address}/30" dev "$peer_link"
  ip -n "$name" link set "$peer_link" up
  ip -n "$name" link set lo up
  if ! ip route show type blackhole | grep -q "^blackhole ${net}.0/24"; then
    ip route add blackhole "${net}.0/24"
  fi
}

# Runs inside the peer's network namespace and its new mount namespace.
inside() {
  mount --make-rprivate /
  mount -t tmpfs -o mode=0755 tmpfs /run
  mkdir -p /run/sshd /run/libvirt
  chmod 0755 /run/sshd
  mount --bind "$state/etc-libvirt" /etc/libvirt
  mount --bind "$state/lib-libvirt" /var/lib/libvirt
  mount --bind "$state/log-libvirt" /var/log/libvirt
  mount --bind "$state/cache-libvirt" /var/cache/libvirt
  mkdir -p /var/lib/tovik
  mount --bind "$state/lib-tovik" /var/lib/tovik
  virtlogd -d
  libvirtd -d --listen -f /etc/libvirt/libvirtd.conf
  /usr/sbin/sshd -f "$state/ssh/sshd_config"
}

start_libvirtd() {
  in_peer libvirtd -d --listen -f /etc/libvirt/libvirtd.conf
  wait_for 30 libvirtd_answers || die "the peer's libvirtd did not answer within 30 s (log: ${state}/log-libvirt)"
}

peer_virsh() {
  require_route
  virsh -q -c "$tcp_uri" "$@" >/dev/null
}

define_pool_and_network() {
  peer_virsh pool-define-as default dir --target /var/lib/libvirt/images
  peer_virsh pool-start default
  peer_virsh pool-autostart default
  local network_xml="$state/network-default.xml"
  cat >"$network_xml" <<EOF
<network>
  <name>default</name>
  <bridge name="virbr0"/>
  <ip address="192.168.150.1" netmask="255.255.255.0">
    <dhcp><range start="192.168.150.10" end="192.168.150.100"/></dhcp>
  </ip>
</network>
EOF
  peer_virsh net-define "$network_xml"
  peer_virsh net-start default
  peer_virsh net-autostart default
}

start() {
  if is_up; then
    echo "peer-host: ${name} is up at ${peer_address}"
    return 0
  fi
  # Whatever an earlier start left half made goes first.
  stop >/dev/null
  local began
  began=$(date +%s%N)
  make_state
  make_link
  require_route
  ip netns exec "$name" unshare --mount --propagation private --fork bash "$script" __inside
  wait_for 30 libvirtd_answers || die "the peer's libvirtd did not answer within 30 s (log: ${state}/log-libvirt)"
  define_pool_and_network
  echo "peer-host: ${name} is up at ${peer_address} in $((($(date +%s%N) - began) / 1000000)) ms"
}

# --- stop -------------------------------------------------------------------

# Ends every process of the peer: TERM, then KILL after 10 s.
end_processes() {
  namespace_exists || return 0
  local pids
  mapfile -t pids < <(ip netns pids "$name")
  ((${#pids[@]})) || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  local tries
  for ((tries = 0; tries < 50; tries++)); do
    [[ -z $(ip netns pids "$name") ]] && return 0
    sleep 0.2
  done
  mapfile -t pids < <(ip netns pids "$name")
  if ((${#pids[@]})); then kill -KILL "${pids[@]}" 2>/dev/null || true; fi
  wait_for 5 bash -c "[[ -z \$(ip netns pids '$name') ]]" || die "processes of ${name} did not end"
}

stop() {
  end_processes
  if ip link show "$here_link" >/dev/null 2>&1; then ip link del "$here_link"; fi
  if namespace_exists; then ip netns del "$name"; fi
  # The private folders: only once no process can hold a mount of them.
  rm -rf "$state"
  echo "peer-host: ${name} stopped"
}

# --- the peer's libvirtd alone ------------------------------------------------

libvirtd_command() {
  case ${1:-} in
    stop)
      local pid
      pid=$(peer_pid libvirtd) || {
        echo "peer-host: the peer's libvirtd is not running"
        return 0
      }
      kill -TERM "$pid"
      wait_for 10 bash -c "! kill -0 $pid 2>/dev/null" || kill -KILL "$pid"
      echo "peer-host: the peer's libvirtd stopped"
      ;;
    start)
      require_route
      if ! peer_pid libvirtd >/dev/null; then start_libvirtd; fi
      wait_for 30 libvirtd_answers || die "the peer's libvirtd does not answer"
      echo "peer-host: the peer's libvirtd is up"
      ;;
    *) die "usage: peer-host.sh libvirtd stop|start" ;;
  esac
}

uri() {
  require_route
  case ${1:-} in
    tcp) echo "$tcp_uri" ;;
    ssh)
      [[ -f $state/client/id_ed25519 ]] || die "the peer has no client key"
      echo "$ssh_uri"
      ;;
    *) die "usage: peer-host.sh uri tcp|ssh" ;;
  esac
}

check_settings
case ${1:-} in
  __inside) inside ;;
  start | stop) [[ $(id -u) -eq 0 ]] || die "must run as root"; "$1" ;;
  uri) uri "${2:-}" ;;
  libvirtd) [[ $(id -u) -eq 0 ]] || die "must run as root"; libvirtd_command "${2:-}" ;;
  status)
    if is_up; then echo up; else
      echo down
      exit 1
    fi
    ;;
  *) die "usage: peer-host.sh start|stop|uri tcp|ssh|libvirtd stop|start|status" ;;
esac
