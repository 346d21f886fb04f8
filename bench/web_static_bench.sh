#!/usr/bin/env bash
# The web UI's largest asset from `tovik serve` against nginx serving the same
# precompressed file (gzip_static on), both on loopback in the same run.
# Prints figures and ratios; never fails.
#
# usage: bench/web_static_bench.sh [path/to/tovik]     (default: build/tovik)
# knobs (environment): DURATION=10 THREADS=2 CONNECTIONS=64 NGINX_WORKERS=auto
#
# Cases, each run with wrk -t$THREADS -c$CONNECTIONS -d${DURATION}s --latency:
#   gzip,br  "Accept-Encoding: gzip, br": tovik sends its Brotli form, nginx
#            (no Brotli module in Debian's nginx) its .gz file
#   gzip     "Accept-Encoding: gzip": both send the same gzip bytes
set -u

SCRIPT_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$SCRIPT_DIR/.." && pwd)
TOVIK_BIN=${1:-$ROOT/build/tovik}
DURATION=${DURATION:-10}
THREADS=${THREADS:-2}
CONNECTIONS=${CONNECTIONS:-64}
NGINX_WORKERS=${NGINX_WORKERS:-auto}
PASSPHRASE=web-bench-passphrase
HOST=127.0.0.1

say() { printf '%s\n' "$*"; }
die() { say "web_static_bench: $*" >&2; exit 0; }   # a benchmark never fails

[[ -x $TOVIK_BIN ]] || die "no tovik binary at $TOVIK_BIN (build it first, or pass its path)"
command -v wrk >/dev/null || die "wrk is missing (scripts/setup.sh installs it)"

WORK=$(mktemp -d /tmp/tovik-web-bench.XXXXXX)
# shellcheck source=bench/wrk_nginx.sh
source "$SCRIPT_DIR/wrk_nginx.sh"
[[ -x $NGINX_BIN ]] || die "nginx is missing (scripts/setup.sh installs it)"

# The largest compressible asset of the build and its gzip form.
ASSET=$(cd "$ROOT/web/out" && find _next/static -type f \( -name '*.js' -o -name '*.css' \) -printf '%s %P\n' |
  sort -n | tail -1 | awk '{print $2}')
[[ -n $ASSET && -f $ROOT/web/out-encoded/_next/static/$ASSET.gz ]] || die "no built asset with a gzip form (run make web)"
ASSET=_next/static/$ASSET

mkdir -p "$WORK/home" "$WORK/www/$(dirname "$ASSET")" "$WORK/nginx"
cp "$ROOT/web/out/$ASSET" "$WORK/www/$ASSET"
cp "$ROOT/web/out-encoded/$ASSET.gz" "$WORK/www/$ASSET.gz"

TOVIK_PORT=$(free_port)
"${ON_SERVER[@]}" env HOME="$WORK/home" TOVIK_LIBVIRT_URI=test:///default TOVIK_SERVER_HOST=$HOST TOVIK_SERVER_PORT="$TOVIK_PORT" \
  "$TOVIK_BIN" serve --passphrase "$PASSPHRASE" >"$WORK/tovik.log" 2>&1 &
PIDS+=($!)
TOVIK=http://$HOST:$TOVIK_PORT
wait_http "$TOVIK/" 15 || { tail -5 "$WORK/tovik.log" >&2; die "tovik did not start"; }
curl -s -o /dev/null -c "$WORK/cookies" --data-urlencode "passphrase=$PASSPHRASE" "$TOVIK/login"
COOKIE=$(awk '(/^#HttpOnly_/ || !/^#/) && NF >= 7 {print $6 "=" $7; exit}' "$WORK/cookies")
[[ -n $COOKIE ]] || die "login did not give a session cookie"

start_nginx "$(free_port)" "$WORK/www" \
  "types { application/javascript js; text/css css; }
  gzip_static on;
  gzip_vary on;" \
  'location /_next/static/ { add_header Cache-Control "public, max-age=31536000, immutable"; }' "/$ASSET"

# Both must answer with a compressed form that decodes to the same bytes.
for server in "$TOVIK|Cookie: $COOKIE" "$NGINX|X-Unused: 1"; do
  url=${server%%|*}
  curl -s --compressed -H "${server#*|}" -H 'Accept-Encoding: gzip, br' "$url/$ASSET" | cmp -s - "$WORK/www/$ASSET" ||
    die "$url/$ASSET does not decode to the asset"
done
size_of() { curl -s -o /dev/null -w '%{size_download} %header{content-encoding}' -H "$1" -H "Accept-Encoding: $2" "$3"; }

say "== web UI static benchmark (loopback; wrk -t$THREADS -c$CONNECTIONS -d${DURATION}s)"
say "asset: /$ASSET ($(stat -c %s "$WORK/www/$ASSET") raw bytes, $(stat -c %s "$WORK/www/$ASSET.gz") gzip)"
say "tovik sends for 'gzip, br': $(size_of "Cookie: $COOKIE" 'gzip, br' "$TOVIK/$ASSET")   nginx: $(size_of X-Unused:1 'gzip, br' "$NGINX/$ASSET")"
say "nginx: $("$NGINX_BIN" -v 2>&1 | sed 's/.*: //'), worker_processes $NGINX_WORKERS, gzip_static on"
say "cpus: $(nproc)   load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"
for accept in "gzip, br" "gzip"; do
  key=${accept//[ ,]/}
  run_wrk "$key-tovik" "$TOVIK/$ASSET" "Cookie: $COOKIE" "Accept-Encoding: $accept"
  run_wrk "$key-nginx" "$NGINX/$ASSET" "Accept-Encoding: $accept"
done
say ""
printf '%-10s %12s %12s %7s %11s %11s %7s\n' accept "tovik req/s" "nginx req/s" ratio "tovik p99" "nginx p99" ratio
for accept in "gzip, br" "gzip"; do
  key=${accept//[ ,]/}
  printf '%-10s %12s %12s %7s %8s ms %8s ms %7s\n' "$accept" "${RPS[$key-tovik]}" "${RPS[$key-nginx]}" \
    "$(ratio "${RPS[$key-tovik]}" "${RPS[$key-nginx]}")" "${P99[$key-tovik]}" "${P99[$key-nginx]}" \
    "$(ratio "${P99[$key-tovik]}" "${P99[$key-nginx]}")"
done
for n in "${!NOTE[@]}"; do [[ -n ${NOTE[$n]} ]] && say "  $n: ${NOTE[$n]}"; done
say ""
say "targets (informational): 'gzip, br' req/s ratio >= 1.0: $(ratio "${RPS[gzipbr-tovik]}" "${RPS[gzipbr-nginx]}");" \
  "p99 <= nginx's: ${P99[gzipbr-tovik]} ms vs ${P99[gzipbr-nginx]} ms"
say "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
for accept in "gzip, br" "gzip"; do
  key=${accept//[ ,]/}
  bench_line "largest web asset, '$accept', req/s" "${RPS[$key-tovik]}" "nginx ${RPS[$key-nginx]}" \
    "$(ratio "${RPS[$key-tovik]}" "${RPS[$key-nginx]}")" "$([[ $key == gzipbr ]] && echo '>= 1.0' || echo -)" \
    "$([[ $key == gzipbr ]] && yes_no "$(ratio "${RPS[$key-tovik]}" "${RPS[$key-nginx]}")" 1.0 '>=' || echo -)"
  bench_line "largest web asset, '$accept', p99" "${P99[$key-tovik]} ms" "nginx ${P99[$key-nginx]} ms" \
    "$(ratio "${P99[$key-tovik]}" "${P99[$key-nginx]}")" "$([[ $key == gzipbr ]] && echo '<= nginx' || echo -)" \
    "$([[ $key == gzipbr ]] && yes_no "${P99[$key-tovik]}" "${P99[$key-nginx]}" '<=' || echo -)"
done
exit 0
