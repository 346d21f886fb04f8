# shellcheck shell=bash
# Shared by the shell benchmarks that put `tovik serve` beside nginx on
# loopback (bench/http_bench.sh, bench/web_static_bench.sh); sourced, not run.
#
# Before sourcing, the caller sets WORK (a scratch folder), HOST, THREADS,
# CONNECTIONS, DURATION and NGINX_WORKERS, and defines say/die. Every process
# started through here is recorded in PIDS and ended by its PID at exit.

PIDS=()
cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill -TERM "$pid" 2>/dev/null; done
  for pid in "${PIDS[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null
  done
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 0' INT TERM
forget_pid() { local keep=() p; for p in "${PIDS[@]}"; do [[ $p == "$1" ]] || keep+=("$p"); done; PIDS=("${keep[@]}"); }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (b+0 == 0) print "n/a"; else printf "%.2f", a/b }'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }
wait_http() {   # url, seconds
  for _ in $(seq $(($2 * 10))); do
    curl -s -o /dev/null --max-time 1 "$1" && return 0
    sleep 0.1
  done
  return 1
}
# wrk latency text (us/ms/s/m) -> milliseconds
to_ms() {
  awk -v v="$1" 'BEGIN{ n = v + 0; u = v; sub(/^[0-9.]+/, "", u)
    if (u == "us") n /= 1000; else if (u == "s") n *= 1000; else if (u == "m") n *= 60000
    printf "%.2f", n }'
}
# "met" or "NOT met" for value against target with ">=" or "<=".
verdict() { awk -v v="$1" -v t="$2" -v op="$3" 'BEGIN{ ok = (op == ">=") ? (v + 0 >= t) : (v + 0 <= t); print ok ? "met" : "NOT met" }'; }
# The result line bench/run collects: figure|tovik|reference|ratio|target|met.
bench_line() { local IFS='|'; printf 'BENCH|%s\n' "$*"; }
yes_no() { [[ $(verdict "$@") == met ]] && echo yes || echo no; }

# CLIENT_CPUS and SERVER_CPUS (taskset lists, optional): wrk runs on the
# first and the servers on the second, so that the load generator does not
# take the servers' cores (nginx then gets one worker per server CPU, as tovik
# gets one I/O thread per usable core).
ON_CLIENT=()
ON_SERVER=()
if [[ -n ${CLIENT_CPUS:-} ]]; then ON_CLIENT=(taskset -c "$CLIENT_CPUS"); fi
if [[ -n ${SERVER_CPUS:-} ]]; then ON_SERVER=(taskset -c "$SERVER_CPUS"); fi
if [[ -n ${SERVER_CPUS:-} && ${NGINX_WORKERS:-auto} == auto ]]; then NGINX_WORKERS=$(taskset -c "$SERVER_CPUS" nproc); fi

# run_wrk name url header...: RPS[name], P99[name] (ms), NOTE[name] (errors).
# shellcheck disable=SC2034  # the arrays are read by the scripts that source this one
declare -A RPS P99 NOTE
# shellcheck disable=SC2034
run_wrk() {
  local name=$1 url=$2 out="$WORK/wrk-$1.txt" args=() h; shift 2
  for h in "$@"; do args+=(-H "$h"); done
  "${ON_CLIENT[@]}" wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency "${args[@]}" "$url" >"$out" 2>&1
  RPS[$name]=$(awk '/^Requests\/sec:/{print $2}' "$out")
  P99[$name]=$(to_ms "$(awk '$1 == "99%" {print $2; exit}' "$out")")
  NOTE[$name]=$(grep -E 'Non-2xx|Socket errors' "$out" | tr -s ' ' | paste -sd';' -)
  sleep 1
}

NGINX_BIN=$(command -v nginx || echo /usr/sbin/nginx)

# start_nginx port root http-directives server-directives ready-path
# Writes $WORK/nginx/nginx.conf (no access log, sendfile, long keep-alive),
# starts nginx in the foreground, sets NGINX_PID and NGINX (its base URL) and
# waits until ready-path answers; dies when it does not.
start_nginx() {
  local port=$1 root=$2 http_directives=$3 server_directives=$4 ready=$5 user_line=""
  mkdir -p "$WORK/nginx"
  [[ $(id -u) -eq 0 ]] && user_line="user root;"
  cat >"$WORK/nginx/nginx.conf" <<CONF
$user_line
worker_processes $NGINX_WORKERS;
daemon off;
pid $WORK/nginx/nginx.pid;
error_log $WORK/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $WORK/nginx/client_body;
  proxy_temp_path $WORK/nginx/proxy;
  fastcgi_temp_path $WORK/nginx/fastcgi;
  uwsgi_temp_path $WORK/nginx/uwsgi;
  scgi_temp_path $WORK/nginx/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 600s;
  keepalive_requests 1000000;
  $http_directives
  server {
    listen $HOST:$port;
    root $root;
    $server_directives
  }
}
CONF
  "${ON_SERVER[@]}" "$NGINX_BIN" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -e "$WORK/nginx/error.log" >"$WORK/nginx/stdout.log" 2>&1 &
  NGINX_PID=$!
  PIDS+=("$NGINX_PID")
  NGINX=http://$HOST:$port
  wait_http "$NGINX$ready" 15 || { cat "$WORK/nginx/error.log" >&2; die "nginx did not start"; }
}
