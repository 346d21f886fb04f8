#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UBSan, a build folder of their own) and runs each one for a bounded time,
# starting from its seed corpus in fuzz/corpus/<target>/. A finding stops the
# script with the crashing input's path; after the fix, keep that input in
# fuzz/corpus/<target>/ as a regression seed.
#
#   scripts/fuzz.sh [seconds per target] [target...]
#
# Environment: FUZZ_BUILD (build folder, default build-fuzz), JOBS (compile
# jobs), FUZZ_ARGS (more libFuzzer options, e.g. "-max_len=8192").
# Inputs the run adds go to <build>/corpus/<target>/, never into the tree.
set -euo pipefail

script_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo_dir=$(cd "${script_dir}/.." && pwd)
# shellcheck source=scripts/lib.sh
source "${script_dir}/lib.sh"

seconds=${1:-15}
shift || true
targets=("$@")
if ((${#targets[@]} == 0)); then
  targets=(json_records http_requests settings domain_xml snapshot_xml cloud_init)
fi
build=${FUZZ_BUILD:-build-fuzz}
[[ ${build} == /* ]] || build=${repo_dir}/${build}

# std::source_location needs clang 15 or later; 16 is Debian 12's newest.
fuzz_packages=(clang-16 libclang-rt-16-dev libyaml-cpp-dev)

install_fuzz_packages() {
  local missing
  mapfile -t missing < <(missing_packages "${fuzz_packages[@]}")
  if ((${#missing[@]} == 0)); then
    echo "    all ${#fuzz_packages[@]} packages are installed"
    return 0
  fi
  require_root
  echo "    installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  ensure_apt_lists
  apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build_targets() {
  # -O1 with line tables: quicker to build than -O2 -g, and stacks still name lines.
  cmake -S "${repo_dir}" -B "${build}" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_C_FLAGS="-O1 -gline-tables-only" -DCMAKE_CXX_FLAGS="-O1 -gline-tables-only" \
    -DTOVIK_FUZZ=ON -DTOVIK_TESTS=OFF -DTOVIK_BENCH=OFF >/dev/null
  cmake --build "${build}" --target fuzz_targets -j "${JOBS:-$(nproc)}"
}

# The figure of a libFuzzer final statistics line of the log.
stat_of() {
  sed -n "s/^stat::$2: *//p" "$1" | awk '{ sum += $1 } END { print sum + 0 }'
}

run_target() {
  local target=$1 binary=${build}/fuzz/fuzz_$1 scratch=${build}/corpus/$1 artifacts=${build}/findings/$1
  local log=${build}/logs/$1.log
  mkdir -p "${scratch}" "${artifacts}" "$(dirname "${log}")"
  local symbolizer
  symbolizer=$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer || true)
  # shellcheck disable=SC2086
  if ! ASAN_SYMBOLIZER_PATH=${symbolizer} "${binary}" -max_total_time="${seconds}" -timeout=30 \
    -print_final_stats=1 -artifact_prefix="${artifacts}/" ${FUZZ_ARGS:-} \
    "${scratch}" "${repo_dir}/fuzz/corpus/$1" >"${log}" 2>&1; then
    grep -a -v '^#[0-9]' "${log}" | tail -n 60 >&2
    echo "fuzz: ${target} found a failure; input: $(ls -t "${artifacts}"/* 2>/dev/null | head -n1)" >&2
    echo "fuzz: reproduce with ${binary} <input>; log ${log}" >&2
    return 1
  fi
  printf '    %-14s %10s runs %8s exec/s\n' "${target}" "$(stat_of "${log}" number_of_executed_units)" \
    "$(stat_of "${log}" average_exec_per_sec)"
}

run_targets() {
  local target
  for target in "${targets[@]}"; do
    run_target "${target}"
  done
}

main() {
  local started=$SECONDS
  step "fuzz packages (clang 16, libFuzzer, yaml-cpp)" install_fuzz_packages
  step "build the fuzz targets (${build})" build_targets
  step "run each target for ${seconds} s" run_targets
  echo "fuzz: ${#targets[@]} targets passed in $((SECONDS - started)) s"
}

main
