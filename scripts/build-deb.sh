#!/usr/bin/env bash
# `make deb`: tovik_<version>_amd64.deb in the repository's root, from debian/
# with dpkg-buildpackage (the executable through the CMake tree, see
# scripts/package-files.sh), then lintian on it.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

version=$(cmake -DSOURCE="$root" -DFALLBACK="$(sed -n 's/^project(tovik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" \
  -DPRINT=ON -P cmake/generate_build_info.cmake)
commit=$(git rev-parse HEAD 2> /dev/null || echo unknown)

# The changelog carries the version; it is written for each build, never kept.
cat > debian/changelog << CHANGELOG
tovik (${version}) unstable; urgency=medium

  * Built from commit ${commit}.

 -- Tovik Developers <maintainers@tovik.example>  $(date -R)
CHANGELOG

out=$root/build-deb/out
rm -rf "$out"
mkdir -p "$out"
start=$(date +%s)
TOVIK_DEB_DIR=$out dpkg-buildpackage -b -us -uc \
  --buildinfo-option=-u"$out" --buildinfo-file="$out/tovik_${version}_amd64.buildinfo" \
  --changes-option=-u"$out" --changes-file="$out/tovik_${version}_amd64.changes"
deb=tovik_${version}_amd64.deb
rm -f tovik_*_amd64.deb
mv "$out/$deb" "$root/$deb"
echo "deb: $deb ready in $(($(date +%s) - start)) s"

lintian --fail-on error,warning "$root/$deb"
echo "deb: lintian clean"
