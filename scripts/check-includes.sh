#!/usr/bin/env bash
# The include rules of src/:
#   - packages include only packages below them (or themselves):
#       core ← config, logger, activity, imagerepository, host, webassets
#            ← libvirtclient ← server ← cmd ← main.cpp (and the other *_main.cpp)
#   - libvirt headers (<libvirt/...>) are included only in src/libvirtclient/,
#     and no file outside it reaches one through the headers it includes;
#   - Beast and Asio (<boost/beast...>, <boost/asio...>) are included only in
#     src/server/http/, and no file outside it reaches them.
# Prints one line per break and exits 1 when there is any.
set -euo pipefail
cd "$(dirname "$0")/.."

{
  git ls-files 'src/*.h' 'src/*.cpp' | xargs grep -HoE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"][^>"]+[>"]' |
    sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]*/\t/' || true
} | awk -F'\t' '
  function package(file,    parts) {
    if (file == "src/main.cpp" || file == "src/package_data_main.cpp" || file == "src/openapi_document_main.cpp") return "main"
    split(file, parts, "/")
    return parts[2]
  }
  # Whether `file` reaches a header of `kind` ("libvirt" or "beast") through
  # project includes, itself included.
  function reaches(file, kind,    key, i) {
    key = file SUBSEP kind
    if (key in memo) return memo[key]
    memo[key] = 0  # include cycles end here
    if ((file SUBSEP kind) in direct) return memo[key] = 1
    for (i = 1; i <= count[file]; i++) {
      if (reaches(target[file, i], kind)) return memo[key] = 1
    }
    return 0
  }
  BEGIN {
    split("core=0 config=1 logger=1 activity=1 imagerepository=1 host=1 webassets=1 libvirtclient=2 server=3 cmd=4 main=5", pairs, " ")
    for (i in pairs) { split(pairs[i], kv, "="); level[kv[1]] = kv[2] }
  }
  {
    file = $1; include = $2
    files[file] = 1
    if (include ~ /^<libvirt\//) direct[file, "libvirt"] = 1
    if (include ~ /^<boost\/(beast|asio)/) direct[file, "beast"] = 1
    if (include !~ /^"/) next
    path = substr(include, 2, length(include) - 2)
    target[file, ++count[file]] = "src/" path
    split(path, parts, "/")
    from = package(file); to = parts[1]
    if (!(to in level)) { print file ": includes \"" path "\" of no known package"; bad = 1; next }
    if (to != from && level[to] >= level[from]) {
      print file ": includes \"" path "\", but " to " is not below " from; bad = 1
    }
  }
  END {
    for (file in files) {
      if (file !~ /^src\/libvirtclient\// && (file SUBSEP "libvirt") in direct) {
        print file ": includes a libvirt header outside src/libvirtclient/"; bad = 1
      } else if (file !~ /^src\/libvirtclient\// && reaches(file, "libvirt")) {
        print file ": reaches a libvirt header outside src/libvirtclient/"; bad = 1
      }
      if (file !~ /^src\/server\/http\// && reaches(file, "beast")) {
        print file ": reaches Beast or Asio outside src/server/http/"; bad = 1
      }
    }
    exit bad
  }
' | sort
