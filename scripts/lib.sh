# Shared helpers of the tovik scripts (sourced, not run).

# step "description" command args...: runs one step and prints its duration.
# A failing command anywhere inside the step stops the script with a message
# naming the step (ERR trap with errtrace, so functions are covered too).
current_step=""
on_step_error() {
  local status=$1
  echo "FAILED: ${current_step:-$(basename "$0")} (exit status ${status})" >&2
  exit 1
}
set -E
trap 'on_step_error $?' ERR

step() {
  current_step=$1
  shift
  local started_ns elapsed_ms
  started_ns=$(date +%s%N)
  echo "==> ${current_step}"
  "$@"
  elapsed_ms=$((($(date +%s%N) - started_ns) / 1000000))
  printf '    done: %s (%d.%03d s)\n' "${current_step}" $((elapsed_ms / 1000)) $((elapsed_ms % 1000))
  current_step=""
}

die() {
  echo "ERROR: $*" >&2
  exit 1
}

require_root() {
  [[ $(id -u) -eq 0 ]] || die "$(basename "$0") must run as root"
}

# Debian packages of the list that are not installed (one a line).
missing_packages() {
  local package status
  for package in "$@"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "${package}" 2>/dev/null || true)
    [[ ${status} == installed ]] || echo "${package}"
  done
}

# Makes sure apt's package lists exist (a fresh machine may have none).
ensure_apt_lists() {
  if ! apt-cache show --no-all-versions busybox-static >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get update -q
  fi
}
