#!/usr/bin/env bash
# Formatting check on the C++ tree and the rule that libvirt objects are only
# released by the RAII owners in src/libvirtclient/handles.h.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"

if git grep -n -E '\bvir[A-Za-z]*Free[[:space:]]*\(' -- 'src/*' 'tests/*' 'bench/*' ':!src/libvirtclient/handles.h'; then
  echo "lint: release libvirt objects through the owners in src/libvirtclient/handles.h" >&2
  exit 1
fi
echo "lint: ok"
