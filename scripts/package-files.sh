#!/usr/bin/env bash
# The files of the Debian package, for debian/rules.
#   package-files.sh build         the executable, the manual page and the
#                                  default settings, through the CMake tree
#   package-files.sh install DIR   lays them out under DIR (debian/tovik)
# A release build already in build/ (as CI leaves it after `make test`) is
# used as it is: ninja rebuilds only what changed since, which is nothing for
# the same commit. Otherwise build-deb/ is configured without the test suites.
set -euo pipefail
cd "$(dirname "$0")/.."

# The build folder to use: build/ when it holds a release build of this tree.
package_build_dir() {
  local cache=build/CMakeCache.txt type
  if [[ -f $cache ]]; then
    type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$cache")
    if [[ $type == RelWithDebInfo || $type == Release ]] &&
      ! grep -Eq '^TOVIK_(SANITIZE|TSAN|FUZZ):BOOL=ON' "$cache"; then
      echo build
      return
    fi
  fi
  echo build-deb
}

build_files() {
  local dir
  dir=$(package_build_dir)
  bash scripts/build-web.sh
  if [[ $dir == build-deb ]]; then
    cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOVIK_TESTS=OFF -DTOVIK_BENCH=OFF \
      -DTOVIK_SYSTEM_TESTS=OFF > /dev/null
  fi
  echo "package: building through ${dir}/"
  cmake --build "$dir" -j "${JOBS:-$(nproc)}" --target tovik man package-settings
}

# Completion scripts from the built executable, for each shell it supports.
# (A shell the completion group does not list would only print its help.)
install_completions() {
  local binary=$1 root=$2 shell target script supported
  supported=$("$binary" completion --help | awk '/^Available Commands:/ { listed = 1; next } /^$/ { listed = 0 } listed { print $1 }')
  script=$(mktemp)
  for shell in bash zsh fish; do
    if ! grep -qx "$shell" <<< "$supported"; then
      echo "package: tovik completion $shell is not supported yet; no $shell completion installed" >&2
      continue
    fi
    case $shell in
      bash) target=$root/usr/share/bash-completion/completions/tovik ;;
      zsh) target=$root/usr/share/zsh/vendor-completions/_tovik ;;
      fish) target=$root/usr/share/fish/vendor_completions.d/tovik.fish ;;
    esac
    if "$binary" completion "$shell" > "$script" 2> /dev/null && [[ -s $script ]]; then
      install -D -m 0644 "$script" "$target"
    else
      echo "package: tovik completion $shell is not supported yet; no $shell completion installed" >&2
    fi
  done
  rm -f "$script"
}

install_files() {
  local root=$1 dir
  dir=$(package_build_dir)
  install -D -m 0755 "$dir/tovik" "$root/usr/bin/tovik"
  install -D -m 0644 "$dir/tovik.1" "$root/usr/share/man/man1/tovik.1"
  install -D -m 0600 "$dir/package/config.json" "$root/etc/tovik/config.json"
  install -d -m 0755 "$root/var/lib/tovik" "$root/var/lib/tovik/images"
  install_completions "$dir/tovik" "$root"
}

case ${1:-} in
  build) build_files ;;
  install) install_files "${2:?install needs the package root}" ;;
  *)
    echo "usage: $0 build | install DIR" >&2
    exit 2
    ;;
esac
