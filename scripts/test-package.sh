#!/usr/bin/env bash
# The Debian package on this machine: builds it (make deb: dpkg-buildpackage,
# lintian), installs it with dpkg -i (apt-get -f install for what it names),
# checks every installed file's owner and mode, the installed `tovik --version`
# and `serve --check-config` (good and broken settings), runs the unit's
# ExecStart by hand with the unit's environment and a notification socket of
# its own (READY=1 once the port listens, WATCHDOG=1 repeating, SIGHUP serving
# a replaced certificate), verifies the unit, then removes and purges the
# package: removal keeps /etc/tovik and /var/lib/tovik, purge removes
# /etc/tovik and keeps the images. The machine is left as it was found: the
# package is purged on every exit, and everything the test started is stopped.
# Runs as root, on a port of its own on 127.0.0.1, against libvirt's test driver.
set -euo pipefail
cd "$(dirname "$0")/.."

fail() {
  echo "test-package: FAILED: $*" >&2
  exit 1
}
pass() { echo "test-package: ok: $*"; }

[[ $(id -u) -eq 0 ]] || fail "must run as root"
# One package test at a time on a machine (other trees may run theirs).
exec 9> /run/lock/tovik-test-package.lock
flock -w 600 9 || fail "another package test holds /run/lock/tovik-test-package.lock"
# Written before the install and removed after the purge: a run that was cut
# off (killed, so its exit trap never ran) leaves it beside its package.
marker=/var/lib/tovik-test-package.installed
package_status() { dpkg-query -W -f='${db:Status-Status}' tovik 2> /dev/null || true; }
if [[ -n $(package_status) && $(package_status) != not-installed ]] || [[ -e /etc/tovik ]]; then
  # A CI machine holds no tovik of its own: whatever is there is an earlier run's.
  if [[ -e $marker || ${CI:-} == true ]]; then
    echo "test-package: purging what a cut-off earlier run left ($(package_status || true) package, /etc/tovik)"
    dpkg --configure -a > /dev/null 2>&1 || true
    dpkg -P tovik > /dev/null 2>&1 || true
    rm -rf /etc/tovik
    rm -f "$marker"
  fi
fi
if [[ -n $(package_status) ]]; then
  [[ $(package_status) == not-installed ]] ||
    fail "a tovik package is already on this machine; the test installs and purges its own"
fi
[[ ! -e /etc/tovik ]] || fail "/etc/tovik exists already; the test would purge it"

# Under /run: the unit's private /tmp would hide the test's files from the server.
work=$(mktemp -d /run/tovik-test-package.XXXXXX)
server_pid=""
listener_pid=""
had_state_dir=no
[[ -d /var/lib/tovik ]] && had_state_dir=yes
had_images_dir=no
[[ -d /var/lib/tovik/images ]] && had_images_dir=yes
sentinel=/var/lib/tovik/images/tovik-test-package-sentinel.qcow2

cleanup() {
  local status=$?
  set +e
  [[ -n $server_pid ]] && kill "$server_pid" 2> /dev/null && wait "$server_pid" 2> /dev/null
  [[ -n $listener_pid ]] && kill "$listener_pid" 2> /dev/null && wait "$listener_pid" 2> /dev/null
  if [[ $(dpkg-query -W -f='${db:Status-Status}' tovik 2> /dev/null || true) != not-installed ]] &&
    dpkg-query -W tovik > /dev/null 2>&1; then
    dpkg -P tovik > /dev/null 2>&1 || true
  fi
  [[ $(package_status) == installed ]] || rm -f "$marker"
  rm -f "$sentinel"
  [[ $had_images_dir == no ]] && rmdir /var/lib/tovik/images 2> /dev/null
  [[ $had_state_dir == no ]] && rmdir /var/lib/tovik 2> /dev/null
  rm -rf "$work"
  exit $status
}
trap cleanup EXIT

# --- build and lint ---------------------------------------------------------
bash scripts/build-deb.sh
# build-deb.sh leaves exactly one package here.
deb=$(echo tovik_*_amd64.deb)
version=$(dpkg-deb -f "$deb" Version)
pass "built $deb, lintian clean"
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libvirt-daemon-system libvirt-clients qemu-utils genisoimage iproute2 libvirt0; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
[[ $depends != *-dev* ]] || fail "Depends names a build package: $depends"
pass "Depends: run-time packages only"

# --- install ----------------------------------------------------------------
touch "$marker"
dpkg -i "$deb" > "$work/dpkg-i.log" 2>&1 || DEBIAN_FRONTEND=noninteractive apt-get -f install -y -q > "$work/apt.log" 2>&1 ||
  fail "install: $(cat "$work/dpkg-i.log")"
[[ $(dpkg-query -W -f='${db:Status-Status}' tovik) == installed ]] || fail "tovik is not installed after dpkg -i"
pass "installed $version"

# path, owner:group, mode (octal), type (f or d)
expected_files=(
  "/usr/bin/tovik root:root 755 f"
  "/lib/systemd/system/tovik.service root:root 644 f"
  "/etc/tovik root:root 755 d"
  "/etc/tovik/config.json root:root 600 f"
  "/var/lib/tovik root:root 755 d"
  "/var/lib/tovik/images root:root 755 d"
  "/usr/share/man/man1/tovik.1.gz root:root 644 f"
  "/usr/share/bash-completion/completions/tovik root:root 644 f"
  "/usr/share/doc/tovik/copyright root:root 644 f"
  "/usr/share/doc/tovik/changelog.gz root:root 644 f"
)
readme=$(dpkg -L tovik | grep -E '^/usr/share/doc/tovik/README\.md(\.gz)?$' || true)
[[ -n $readme ]] || fail "README.md is not installed"
expected_files+=("$readme root:root 644 f")
for shell_file in /usr/share/zsh/vendor-completions/_tovik /usr/share/fish/vendor_completions.d/tovik.fish; do
  if dpkg -L tovik | grep -qx "$shell_file"; then
    expected_files+=("$shell_file root:root 644 f")
  else
    echo "test-package: note: $shell_file not packaged (tovik completion has no such shell yet)"
  fi
done
for entry in "${expected_files[@]}"; do
  read -r path owner mode kind <<< "$entry"
  [[ -e $path ]] || fail "$path is missing"
  actual="$(stat -c '%U:%G %a' "$path") $([[ -d $path ]] && echo d || echo f)"
  [[ $actual == "$owner $mode $kind" ]] || fail "$path is '$actual', wanted '$owner $mode $kind'"
done
pass "${#expected_files[@]} files with their owners and modes"
dpkg-query -W -f='${Conffiles}\n' tovik | grep -q '^ /etc/tovik/config.json ' || fail "config.json is not a conffile"
! grep -q '"api_key"' /etc/tovik/config.json || fail "the packaged settings carry an API key"
man -l /usr/share/man/man1/tovik.1.gz > "$work/man.txt" 2> "$work/man.err" || fail "man -l: $(cat "$work/man.err")"
for word in "vm start" "storage pool" --socket --check-config /etc/tovik/config.json; do
  grep -q -- "$word" "$work/man.txt" || fail "the manual page does not mention $word"
done
pass "manual page renders and names the commands and flags"
bash -c 'source /usr/share/bash-completion/completions/tovik && complete -p tovik' > /dev/null ||
  fail "the bash completion does not load"

# --- the installed executable -------------------------------------------------
/usr/bin/tovik --version > "$work/version.txt"
[[ $(sed -n 1p "$work/version.txt") == "tovik $version" ]] || fail "--version: $(cat "$work/version.txt")"
grep -Eq '^commit [0-9a-f]{40}' "$work/version.txt" || fail "--version names no commit"
grep -Eq '^libvirt [0-9]+\.[0-9]+\.[0-9]+$' "$work/version.txt" || fail "--version names no libvirt version"
pass "tovik --version: $(tr '\n' ' ' < "$work/version.txt")"

check_config() { # expected-status expected-text settings-file
  local output status=0
  output=$(/usr/bin/tovik serve --config "$3" --check-config 2>&1) || status=$?
  [[ $status -eq $1 ]] || fail "--check-config $3: status $status, wanted $1: $output"
  [[ $output == *"$2"* ]] || fail "--check-config $3: '$output' lacks '$2'"
}
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=tovik-test-first \
  -keyout "$work/first.key" -out "$work/first.pem" 2> /dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj /CN=tovik-test-renewed \
  -keyout "$work/renewed.key" -out "$work/renewed.pem" 2> /dev/null
settings_with() { # file jq-like python expression on `d`
  python3 -c 'import json,sys; d=json.load(open("/etc/tovik/config.json")); exec(sys.argv[2]); json.dump(d, open(sys.argv[1], "w"))' "$1" "$2"
}
check_config 0 "Configuration OK: /etc/tovik/config.json" /etc/tovik/config.json
settings_with "$work/port.json" 'd["server"]["port"] = 0'
check_config 1 "invalid server port: 0" "$work/port.json"
printf '{"server": {"port": ' > "$work/truncated.json"
check_config 1 "Invalid configuration: failed to load config file" "$work/truncated.json"
check_config 1 "does not exist" "$work/missing.json"
settings_with "$work/half-tls.json" "d['server']['tls_cert_file'] = '$work/first.pem'"
check_config 1 "tls_cert_file and tls_key_file must be set together" "$work/half-tls.json"
settings_with "$work/no-cert.json" "d['server'].update(tls_cert_file='$work/none.pem', tls_key_file='$work/first.key')"
check_config 1 "$work/none.pem" "$work/no-cert.json"
settings_with "$work/mismatch.json" "d['server'].update(tls_cert_file='$work/first.pem', tls_key_file='$work/renewed.key')"
check_config 1 "key values mismatch" "$work/mismatch.json"
settings_with "$work/tls.json" "d['server'].update(tls_cert_file='$work/first.pem', tls_key_file='$work/first.key')"
check_config 0 "Configuration OK" "$work/tls.json"
pass "--check-config: good settings 0, six broken ones 1 with the reason"

# --- the unit's ExecStart by hand ---------------------------------------------
unit=/lib/systemd/system/tovik.service
exec_start=$(sed -n 's/^ExecStart=//p' "$unit")
[[ $exec_start == "/usr/bin/tovik serve --config /etc/tovik/config.json" ]] || fail "unexpected ExecStart: $exec_start"
mapfile -t unit_environment < <(sed -n 's/^Environment=//p' "$unit")
exec_start_pre=$(sed -n 's/^ExecStartPre=//p' "$unit")
# shellcheck disable=SC2086
pre_output=$($exec_start_pre 2>&1) || fail "the unit's ExecStartPre fails on the packaged settings: $pre_output"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cp "$work/first.pem" "$work/cert.pem"
cp "$work/first.key" "$work/key.pem"
python3 tests/package/notify_listener.py "$work/notify.sock" "$work/notify.log" "$port" 120 &
listener_pid=$!
for _ in $(seq 50); do [[ -S $work/notify.sock ]] && break; sleep 0.1; done
[[ -S $work/notify.sock ]] || fail "the notification listener did not start"
# What systemd adds for Type=notify with a watchdog (1 s here instead of 30 s,
# so that repeats show quickly); the test's own address, certificate and the
# test driver through the settings' variables, which never reach the file.
# The unit's file-system sandbox as systemd sets it up (ProtectSystem=full
# with ReadWritePaths=/etc/tovik, ProtectHome=read-only, PrivateTmp,
# ProtectKernelTunables), in a mount namespace of the server's own: the
# first start must store its API key through it.
# shellcheck disable=SC2016 # expanded by the sandbox's own shell
sandbox='set -e
for path in /usr /boot /efi /etc /home /root /proc/sys /sys; do
  [ -d "$path" ] || continue
  mount --bind "$path" "$path"
  mount -o remount,bind,ro "$path"
done
mount --bind /etc/tovik /etc/tovik
mount -o remount,bind,rw /etc/tovik
mount -t tmpfs tmpfs /tmp
mount -t tmpfs tmpfs /var/tmp
exec "$@"'
# shellcheck disable=SC2086
unshare --mount --propagation private sh -c "$sandbox" unit-sandbox env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "${unit_environment[@]}" \
  NOTIFY_SOCKET="$work/notify.sock" WATCHDOG_USEC=1000000 INVOCATION_ID=0123456789abcdef0123456789abcdef \
  TOVIK_SERVER_HOST=127.0.0.1 TOVIK_SERVER_PORT="$port" TOVIK_LIBVIRT_URI=test:///default \
  TOVIK_SERVER_TLS_CERT="$work/cert.pem" TOVIK_SERVER_TLS_KEY="$work/key.pem" \
  $exec_start < /dev/null > "$work/serve.log" 2>&1 &
server_pid=$!

wait_for() { # seconds description command...
  local limit=$1 description=$2
  shift 2
  local deadline=$((SECONDS + limit))
  until "$@"; do
    ((SECONDS < deadline)) || fail "$description within ${limit} s; server log: $(tail -5 "$work/serve.log")"
    sleep 0.2
  done
}
wait_for 30 "READY=1" grep -q 'READY=1' "$work/notify.log"
wait_for 5 "the port probe" grep -q '^port-' "$work/notify.log"
grep -q '^port-listening$' "$work/notify.log" || fail "READY=1 came before the port listened"
grep -q 'STATUS=Serving on 127.0.0.1:' "$work/notify.log" || fail "no STATUS line: $(cat "$work/notify.log")"
pass "READY=1 once the port listens, with a STATUS line"
watchdogs() { grep -c 'WATCHDOG=1' "$work/notify.log" || true; }
three_watchdogs() { [[ $(watchdogs) -ge 3 ]]; }
wait_for 10 "three WATCHDOG=1" three_watchdogs
pass "WATCHDOG=1 repeats ($(watchdogs) so far)"

grep -q 'No web UI passphrase is set and there is no terminal to ask on' "$work/serve.log" ||
  fail "no line about the missing passphrase: $(head -c 2000 "$work/serve.log")"
! grep -q 'Enter passphrase' "$work/serve.log" || fail "the service prompted for a passphrase"
login=$(curl -sk --max-time 10 -d passphrase=anything-at-all "https://127.0.0.1:$port/login")
[[ $login == *"Invalid passphrase"* ]] || fail "a login without a stored passphrase was not refused: $login"
grep -q '"api_key"' /etc/tovik/config.json || fail "the server stored no API key in /etc/tovik/config.json"
[[ $(stat -c %a /etc/tovik/config.json) == 600 ]] || fail "the settings file lost its mode 0600"
pass "without a passphrase: one line in the log, no prompt, every login refused; API key stored through the sandbox"

served_subject() {
  openssl s_client -connect "127.0.0.1:$port" -servername localhost < /dev/null 2> /dev/null |
    openssl x509 -noout -subject 2> /dev/null | sed 's/.*CN *= *//'
}
[[ $(served_subject) == tovik-test-first ]] || fail "served certificate: $(served_subject)"
cp "$work/renewed.pem" "$work/cert.pem"
cp "$work/renewed.key" "$work/key.pem"
exec_reload=$(sed -n 's/^ExecReload=//p' "$unit")
reload_command=${exec_reload//\$MAINPID/$server_pid}
$reload_command
wait_for 10 "the reload" grep -q '"Reload complete"' "$work/serve.log"
[[ $(served_subject) == tovik-test-renewed ]] || fail "after SIGHUP the server serves $(served_subject)"
grep -q 'RELOADING=1' "$work/notify.log" || fail "no RELOADING=1 on reload"
kill -0 "$server_pid" || fail "the server ended on SIGHUP"
pass "ExecReload (SIGHUP) serves the replaced certificate"

kill -TERM "$server_pid"
status=0
wait "$server_pid" || status=$?
server_pid=""
[[ $status -eq 0 ]] || fail "the server ended with status $status on SIGTERM"
grep -q 'STOPPING=1' "$work/notify.log" || fail "no STOPPING=1 on SIGTERM"
kill "$listener_pid" 2> /dev/null || true
wait "$listener_pid" 2> /dev/null || true
listener_pid=""
pass "SIGTERM: STOPPING=1, exit status 0"

# --- the unit file --------------------------------------------------------------
verify=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
[[ -z $verify ]] || fail "systemd-analyze verify is not clean: $verify"
pass "systemd-analyze verify clean"
systemd-analyze security --offline=yes "$unit" 2> /dev/null | tail -1

# --- removal and purge ------------------------------------------------------------
echo "tovik-test image" > "$sentinel"
dpkg -r tovik > "$work/dpkg-r.log" 2>&1 || fail "dpkg -r: $(cat "$work/dpkg-r.log")"
[[ ! -e /usr/bin/tovik ]] || fail "/usr/bin/tovik stays after dpkg -r"
[[ -f /etc/tovik/config.json ]] || fail "dpkg -r removed /etc/tovik/config.json"
[[ -f $sentinel ]] || fail "dpkg -r removed /var/lib/tovik's images"
pass "dpkg -r keeps /etc/tovik and /var/lib/tovik"
dpkg -P tovik > "$work/dpkg-p.log" 2>&1 || fail "dpkg -P: $(cat "$work/dpkg-p.log")"
[[ ! -e /etc/tovik ]] || fail "/etc/tovik stays after dpkg -P: $(ls -la /etc/tovik)"
[[ -f $sentinel ]] || fail "dpkg -P removed /var/lib/tovik's images"
[[ ! -e /etc/systemd/system/multi-user.target.wants/tovik.service ]] || fail "the unit stays enabled after dpkg -P"
pass "dpkg -P removes /etc/tovik and keeps the images"
echo "test-package: all passed"
