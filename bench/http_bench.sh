#!/usr/bin/env bash
# HTTP benchmark of `tovik serve` against nginx serving the same bytes from disk,
# both on loopback in the same run. Prints figures and ratios; never fails.
#
# usage: bench/http_bench.sh [path/to/tovik]     (default: build/tovik)
# knobs (environment): DURATION=10 THREADS=2 CONNECTIONS=64 IDLE_CONNECTIONS=1000
#                      SAMPLES=20 NGINX_WORKERS=auto STATIC_PATH=<embedded path>
#                      CLIENT_CPUS= SERVER_CPUS= (see bench/wrk_nginx.sh)
#
# Cases, each run with wrk -t$THREADS -c$CONNECTIONS -d${DURATION}s --latency:
#   api     GET /api/api-key with "Authorization: Bearer <key>" (nginx checks the
#           same header and serves the same reply body from a file)
#   static  the embedded file nearest 100 KB (GET with the session cookie)
# Then $IDLE_CONNECTIONS idle keep-alive connections are held open on each
# server while $SAMPLES new requests (a fresh connection each) are timed with curl.
# tovik's VmRSS is read idle before the load, after it, and while the idle
# connections are held.
set -u

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$SCRIPT_DIR/.." && pwd)
TOVIK_BIN=${1:-$ROOT/build/tovik}
DURATION=${DURATION:-10}
THREADS=${THREADS:-2}
CONNECTIONS=${CONNECTIONS:-64}
IDLE_CONNECTIONS=${IDLE_CONNECTIONS:-1000}
SAMPLES=${SAMPLES:-20}
NGINX_WORKERS=${NGINX_WORKERS:-auto}
PASSPHRASE=http-bench-passphrase
HOST=127.0.0.1

say() { printf '%s\n' "$*"; }
die() { say "http_bench: $*" >&2; exit 0; }   # a benchmark never fails

[[ -x $TOVIK_BIN ]] || die "no tovik binary at $TOVIK_BIN (build it first, or pass its path)"

# --- tools -------------------------------------------------------------------
install_packages() {
  local sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get install -y --no-install-recommends "$@" >/dev/null 2>&1 ||
    { "${sudo[@]}" apt-get update >/dev/null 2>&1 &&
      "${sudo[@]}" apt-get install -y --no-install-recommends "$@" >/dev/null 2>&1; }
}
missing=()
command -v wrk >/dev/null || missing+=(wrk)
command -v nginx >/dev/null || [[ -x /usr/sbin/nginx ]] || missing+=(nginx)
command -v curl >/dev/null || missing+=(curl)
if ((${#missing[@]})); then
  say "installing: ${missing[*]}"
  install_packages "${missing[@]}" || die "could not install ${missing[*]}"
fi
command -v python3 >/dev/null || die "python3 is needed for the idle-connection helper"

WORK=$(mktemp -d /tmp/tovik-http-bench.XXXXXX)
# shellcheck source=bench/wrk_nginx.sh
source "$SCRIPT_DIR/wrk_nginx.sh"

rss_kib() { awk '/^VmRSS:/{print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
nginx_rss_kib() {   # master + workers
  local total=0 pid
  for pid in "$NGINX_PID" $(ps -o pid= --ppid "$NGINX_PID" 2>/dev/null); do
    total=$((total + $(rss_kib "$pid")))
  done
  echo "$total"
}
mib() { awk -v k="$1" 'BEGIN{printf "%.1f", k/1024}'; }

say "== tovik HTTP benchmark (loopback; wrk -t$THREADS -c$CONNECTIONS -d${DURATION}s)"
say "binary: $TOVIK_BIN"
say "cpus: $(nproc) (server cpus: ${SERVER_CPUS:-same}, client cpus: ${CLIENT_CPUS:-same})   load average at start: $(loadavg)"

# --- tovik -------------------------------------------------------------------
mkdir -p "$WORK/home" "$WORK/www" "$WORK/nginx"
TOVIK_PORT=$(free_port)
"${ON_SERVER[@]}" env HOME="$WORK/home" TOVIK_SERVER_HOST=$HOST TOVIK_SERVER_PORT="$TOVIK_PORT" \
  "$TOVIK_BIN" serve --passphrase "$PASSPHRASE" >"$WORK/tovik.log" 2>&1 &
TOVIK_PID=$!
PIDS+=("$TOVIK_PID")
TOVIK=http://$HOST:$TOVIK_PORT
wait_http "$TOVIK/api/health" 15 || { tail -5 "$WORK/tovik.log" >&2; die "tovik did not start"; }

API_KEY=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["api_key"])' \
  "$WORK/home/.tovik/config.json") || die "no api_key in the settings file"
AUTH="Authorization: Bearer $API_KEY"
curl -s -o /dev/null -c "$WORK/cookies" --data-urlencode "passphrase=$PASSPHRASE" "$TOVIK/login"
COOKIE=$(awk '(/^#HttpOnly_/ || !/^#/) && NF >= 7 {print $6 "=" $7; exit}' "$WORK/cookies")
[[ -n $COOKIE ]] || die "login did not give a session cookie"

# The embedded file nearest 100 KB by size ratio (the tree embedded at build time is web/out).
if [[ -z ${STATIC_PATH:-} ]]; then
  STATIC_PATH=$(cd "$ROOT/web/out" 2>/dev/null && find . -type f -printf '%s %P\n' |
    awk '{d = log(($1 + 1) / 102400); if (d < 0) d = -d; if (best == "" || d < bestd) {best = $2; bestd = d}} END{print "/" best}')
fi
mkdir -p "$WORK/www$(dirname "$STATIC_PATH")" "$WORK/www/api"
code=$(curl -s -o "$WORK/www$STATIC_PATH" -w '%{http_code} %{content_type}' -H "Cookie: $COOKIE" "$TOVIK$STATIC_PATH")
[[ $code == 200* && $code != *text/html* || $STATIC_PATH == *.html ]] || die "tovik gave '$code' for $STATIC_PATH"
STATIC_BYTES=$(stat -c %s "$WORK/www$STATIC_PATH")
code=$(curl -s -o "$WORK/www/api/api-key" -w '%{http_code}' -H "$AUTH" "$TOVIK/api/api-key")
[[ $code == 200 ]] || die "tovik gave $code for /api/api-key"
API_BYTES=$(stat -c %s "$WORK/www/api/api-key")

# --- nginx: same bytes from disk ---------------------------------------------
start_nginx "$(free_port)" "$WORK/www" \
  "types { text/html html; application/javascript js; text/css css; image/svg+xml svg; application/json json; }
  default_type application/octet-stream;" \
  "location = /api/api-key {
      default_type application/json;
      if (\$http_authorization != \"Bearer $API_KEY\") { return 401; }
    }" /api/api-key
curl -s -H "$AUTH" "$NGINX/api/api-key" | cmp -s - "$WORK/www/api/api-key" || die "nginx api bytes differ"
curl -s "$NGINX$STATIC_PATH" | cmp -s - <(curl -s -H "Cookie: $COOKIE" "$TOVIK$STATIC_PATH") ||
  die "nginx and tovik static bytes differ"
[[ $(curl -s -o /dev/null -w '%{http_code}' "$NGINX/api/api-key") == 401 ]] || die "nginx does not check the bearer key"

say "static file: $STATIC_PATH ($STATIC_BYTES bytes; the embedded file nearest 100 KB, same bytes from nginx)"
say "api reply:   /api/api-key ($API_BYTES bytes; nginx checks the same bearer header)"
say "nginx: $("$NGINX_BIN" -v 2>&1 | sed 's/.*: //'), worker_processes $NGINX_WORKERS"

sleep 1
RSS_IDLE_BEFORE=$(rss_kib "$TOVIK_PID")
NGINX_RSS_IDLE=$(nginx_rss_kib)

# --- wrk runs ----------------------------------------------------------------
say ""
say "running wrk (4 runs of ${DURATION}s)..."
run_wrk api-tovik "$TOVIK/api/api-key" "$AUTH"
run_wrk api-nginx "$NGINX/api/api-key" "$AUTH"
run_wrk static-tovik "$TOVIK$STATIC_PATH" "Cookie: $COOKIE"
run_wrk static-nginx "$NGINX$STATIC_PATH"
LOAD_AFTER_WRK=$(loadavg)
sleep 2
RSS_IDLE_AFTER=$(rss_kib "$TOVIK_PID")

# --- idle keep-alive connections ---------------------------------------------
declare -A LAT_MED LAT_MAX LAT_BAD HELD STILL
idle_case() {   # name base-url cookie
  local name=$1 base=$2 cookie=$3 helper_pid out
  out="$WORK/idle-$name.txt"
  python3 "$SCRIPT_DIR/idle_connections.py" "$HOST" "${base##*:}" "$IDLE_CONNECTIONS" /api/api-key "$AUTH" \
    >"$out" 2>&1 &
  helper_pid=$!
  PIDS+=("$helper_pid")
  for _ in $(seq 1200); do grep -q '^ready' "$out" && break; kill -0 "$helper_pid" 2>/dev/null || break; sleep 0.1; done
  HELD[$name]=$(awk '/^ready/{print $2 " held (" $4 " failed)"}' "$out")
  sleep 1
  [[ $name == tovik ]] && RSS_HELD=$(rss_kib "$TOVIK_PID")
  local times=() bad=0 i t
  for i in $(seq "$SAMPLES"); do
    for url in "$base/api/api-key|$AUTH" "$base$STATIC_PATH|$cookie"; do
      t=$(curl -s -o /dev/null --max-time 10 -H "${url#*|}" -w '%{http_code} %{time_total}' "${url%%|*}")
      [[ $t == 200\ * ]] || bad=$((bad + 1))
      times+=("${t#* }")
    done
  done
  read -r LAT_MED[$name] LAT_MAX[$name] < <(printf '%s\n' "${times[@]}" | sort -g |
    awk '{v[NR] = $1 * 1000} END{printf "%.2f %.2f\n", v[int((NR + 1) / 2)], v[NR]}')
  LAT_BAD[$name]=$bad
  kill -TERM "$helper_pid" 2>/dev/null
  wait "$helper_pid" 2>/dev/null
  forget_pid "$helper_pid"
  STILL[$name]=$(awk '/^still-open/{print $2}' "$out")
  grep -q 'first failure' "$out" && say "  ($name helper: $(grep 'first failure' "$out"))"
}
say "holding $IDLE_CONNECTIONS idle keep-alive connections on each server..."
RSS_HELD=0
idle_case tovik "$TOVIK" "Cookie: $COOKIE"
idle_case nginx "$NGINX" "X-Unused: 1"
sleep 2
RSS_FINAL=$(rss_kib "$TOVIK_PID")

# --- report ------------------------------------------------------------------
say ""
say "load average after the wrk runs: $LOAD_AFTER_WRK"
say ""
printf '%-8s %14s %14s %8s %12s %12s %8s\n' case "tovik req/s" "nginx req/s" ratio "tovik p99" "nginx p99" ratio
for c in api static; do
  printf '%-8s %14s %14s %8s %10s ms %10s ms %8s\n' "$c" "${RPS[$c-tovik]}" "${RPS[$c-nginx]}" \
    "$(ratio "${RPS[$c-tovik]}" "${RPS[$c-nginx]}")" "${P99[$c-tovik]}" "${P99[$c-nginx]}" \
    "$(ratio "${P99[$c-tovik]}" "${P99[$c-nginx]}")"
done
for n in api-tovik api-nginx static-tovik static-nginx; do
  [[ -n ${NOTE[$n]} ]] && say "  $n: ${NOTE[$n]}"
done
say ""
say "new requests while $IDLE_CONNECTIONS idle keep-alive connections are held ($((SAMPLES * 2)) requests: api + static, new connection each):"
for n in tovik nginx; do
  say "  $n: ${HELD[$n]:-none held}; median ${LAT_MED[$n]} ms, max ${LAT_MAX[$n]} ms, non-200 ${LAT_BAD[$n]}; still open at the end: ${STILL[$n]:-?}"
done
say "  max latency ratio tovik/nginx: $(ratio "${LAT_MAX[tovik]}" "${LAT_MAX[nginx]}")"
say ""
say "tovik VmRSS: idle before load $(mib "$RSS_IDLE_BEFORE") MiB, idle after load $(mib "$RSS_IDLE_AFTER") MiB," \
  "with the idle connections held $(mib "$RSS_HELD") MiB, at the end $(mib "$RSS_FINAL") MiB"
say "nginx RSS (master + workers) idle: $(mib "$NGINX_RSS_IDLE") MiB"
say ""
say "targets (informational):"
say "  static req/s ratio >= 0.5 of nginx:         $(ratio "${RPS[static-tovik]}" "${RPS[static-nginx]}")  $(verdict "$(ratio "${RPS[static-tovik]}" "${RPS[static-nginx]}")" 0.5 '>=')"
say "  api p99 <= 10 ms:                           ${P99[api-tovik]} ms  $(verdict "${P99[api-tovik]}" 10 '<=')"
say "  static p99 <= 10 ms:                        ${P99[static-tovik]} ms  $(verdict "${P99[static-tovik]}" 10 '<=')"
say "  new request < 10 ms with idle conns held:   max ${LAT_MAX[tovik]} ms  $(verdict "${LAT_MAX[tovik]}" 9.999 '<=')"
say "  idle RSS <= 20 MiB (before / after load):   $(mib "$RSS_IDLE_BEFORE") / $(mib "$RSS_IDLE_AFTER") MiB  $(verdict "$(mib "$RSS_IDLE_BEFORE")" 20 '<=') / $(verdict "$(mib "$RSS_IDLE_AFTER")" 20 '<=')"
say "load average at the end: $(loadavg)"
for c in api static; do
  bench_line "GET $c reply (wrk -c$CONNECTIONS) req/s" "${RPS[$c-tovik]}" "nginx ${RPS[$c-nginx]}" \
    "$(ratio "${RPS[$c-tovik]}" "${RPS[$c-nginx]}")" "$([[ $c == static ]] && echo '>= 0.5' || echo -)" \
    "$([[ $c == static ]] && yes_no "$(ratio "${RPS[static-tovik]}" "${RPS[static-nginx]}")" 0.5 '>=' || echo -)"
  bench_line "GET $c reply (wrk -c$CONNECTIONS) p99" "${P99[$c-tovik]} ms" "nginx ${P99[$c-nginx]} ms" \
    "$(ratio "${P99[$c-tovik]}" "${P99[$c-nginx]}")" "<= 10 ms" "$(yes_no "${P99[$c-tovik]}" 10 '<=')"
done
bench_line "new request beside $IDLE_CONNECTIONS idle connections (max)" "${LAT_MAX[tovik]} ms" \
  "nginx ${LAT_MAX[nginx]} ms" "$(ratio "${LAT_MAX[tovik]}" "${LAT_MAX[nginx]}")" "< 10 ms" \
  "$(yes_no "${LAT_MAX[tovik]}" 9.999 '<=')"
bench_line "idle RSS after load" "$(mib "$RSS_IDLE_AFTER") MiB" "nginx $(mib "$NGINX_RSS_IDLE") MiB" \
  "$(ratio "$RSS_IDLE_AFTER" "$NGINX_RSS_IDLE")" "<= 20 MiB" "$(yes_no "$(mib "$RSS_IDLE_AFTER")" 20 '<=')"
exit 0
