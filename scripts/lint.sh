#!/usr/bin/env bash
# The checks of `make lint`:
#   1. clang-format on the whole C++ tree;
#   2. libvirt objects are released only by the RAII owners in src/libvirtclient/handles.h;
#   3. the include rules of src/ (scripts/check-includes.sh);
#   4. clang-tidy with the checked-in .clang-tidy on the product code of the
#      change (src/, bench/ and the shared test helpers in tests/support/; the
#      test cases themselves are left to review): locally everything changed
#      since the merge-base with main (committed or not); in CI (CI=true) the
#      files of the last commit (all files take 8 minutes on 8 cores).
#      TIDY_FILES="a.cpp b.h" names the files instead. A finding of an enabled
#      check in one of those files fails the lint;
#   5. ESLint on the web UI (web/eslint.config.js: typescript-eslint strict,
#      the rules of hooks, jsx-a11y), where web/node_modules is installed: no
#      error and no warning.
set -euo pipefail
cd "$(dirname "$0")/.."
start=$(date +%s)

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"

if git grep -n -E '\bvir[A-Za-z]*Free[[:space:]]*\(' -- 'src/*' 'tests/*' 'bench/*' ':!src/libvirtclient/handles.h'; then
  echo "lint: release libvirt objects through the owners in src/libvirtclient/handles.h" >&2
  exit 1
fi

if ! bash scripts/check-includes.sh >&2; then
  echo "lint: includes break the package floors (scripts/check-includes.sh)" >&2
  exit 1
fi

# --- clang-tidy on the change ---------------------------------------------
changedFiles() {
  if [ -n "${TIDY_FILES:-}" ]; then
    tr ' ' '\n' <<< "$TIDY_FILES"
  elif [ "${CI:-}" = "true" ]; then
    git diff --name-only --diff-filter=d HEAD~1 HEAD 2> /dev/null || git ls-files
  else
    local base
    base=$(git merge-base HEAD main 2> /dev/null || git rev-parse HEAD)
    git diff --name-only --diff-filter=d "$base"
    git ls-files --others --exclude-standard
  fi
}
mapfile -t tidy_files < <(changedFiles | grep -E '^(src|bench|tests/support)/.*\.(cpp|h)$' | sort -u | while read -r f; do [ -f "$f" ] && echo "$f"; done)

if [ "${#tidy_files[@]}" -gt 0 ]; then
  # The compile commands of a configured tree; without one (CI lints before it
  # builds), a configure-only tree in build-lint/.
  database=${BUILD:-build}
  if [ ! -f "$database/compile_commands.json" ]; then
    database=build-lint
    cmake -S . -B "$database" -G Ninja > /dev/null
  fi
  # Findings are reported only for the files of the change, headers included.
  header_filter="^$(pwd)/($(printf '%s\n' "${tidy_files[@]}" | sed 's/[.]/[.]/g' | paste -sd '|'))$"
  report=$(mktemp)
  trap 'rm -f "$report"' EXIT
  # clang-tidy's own compiler (clang 14) does not parse all of the C++20 that
  # g++ 12 builds (std::source_location, captured structured bindings): its
  # clang-diagnostic errors are left to the compiler; the checks' findings count.
  printf '%s\n' "${tidy_files[@]}" |
    xargs -P "${JOBS:-$(nproc)}" -n 1 clang-tidy -p "$database" --quiet --header-filter="$header_filter" \
      2> /dev/null > "$report" || true
  if grep -E '^[^ ]+:[0-9]+:[0-9]+: (warning|error): .*\[[a-z]' "$report" | grep -v '\[clang-diagnostic-' |
    sed "s#^$(pwd)/##" | sort -u | grep .; then
    echo "lint: clang-tidy findings in the changed files above (.clang-tidy)" >&2
    exit 1
  fi
fi
# --- ESLint on the web UI ------------------------------------------------
if [ -d web/node_modules ]; then
  if ! (cd web && npx eslint --max-warnings 0 .); then
    echo "lint: ESLint findings in web/ above (web/eslint.config.js)" >&2
    exit 1
  fi
else
  echo "lint: web/node_modules is missing; ESLint skipped (scripts/setup.sh installs it)" >&2
fi
echo "lint: ok (${#tidy_files[@]} files through clang-tidy, $(($(date +%s) - start)) s)"
