#!/usr/bin/env bash
# Builds the Debian packages lernox and lernox-cloud from an existing build of the project
# ($LERNOX_BUILD_DIR, default build/; made with scripts/setup.sh first when it is missing)
# into $LERNOX_PACKAGE_DIR (default dist/), and checks them with lintian (no errors allowed).
# debian/rules installs the build's two install components; nothing is compiled again.
# A school's packages: configure its build with -DLERNOX_CLOUD_ENDPOINT=... -DLERNOX_CLOUD_PROJECT=...
# DEB_BUILD_OPTIONS=noautodbgsym leaves out the debug-symbol packages.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
build=$(realpath -m "${LERNOX_BUILD_DIR:-build}")
out=$(realpath -m "${LERNOX_PACKAGE_DIR:-dist}")

if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "package: no build in $build yet; setting up and building first."
    LERNOX_BUILD_DIR="$build" bash scripts/setup.sh
fi

# The packages' programs and icons up to date (nothing to do after a full build).
cmake --build "$build" --target lernox lernox-cloud lernox_icons

# One version everywhere: the CMake project's, which the changelog and the AppStream release must name.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
changelog=$(dpkg-parsechangelog -l debian/changelog -S Version)
if [ "$version" != "$changelog" ]; then
    echo "package: the project version is $version but debian/changelog's newest entry is $changelog; add an entry (dch -v $version)." >&2
    exit 1
fi
metainfo=src/app/packaging/org.lernox.Lernox.metainfo.xml
if ! grep -q "<release version=\"$version\"" "$metainfo"; then
    echo "package: $metainfo has no release entry for $version; add its release notes." >&2
    exit 1
fi

# dpkg-buildpackage writes its results next to the source folder: work in a folder of our own.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/lernox-$version"
cp -r debian "$work/lernox-$version/"
echo "package: building lernox $version from $build"
if ! (cd "$work/lernox-$version" && LERNOX_BUILD_DIR="$build" dpkg-buildpackage -b -us -uc) >"$work/build.log" 2>&1; then
    cat "$work/build.log" >&2
    echo "package: dpkg-buildpackage failed (above)." >&2
    exit 1
fi
mkdir -p "$out"
shopt -s nullglob
debs=()
for f in "$work"/*.deb "$work"/*.ddeb; do
    cp "$f" "$out/"
    debs+=("$out/$(basename "$f")")
done
[ ${#debs[@]} -ge 2 ] || { cat "$work/build.log" >&2; echo "package: no packages were made." >&2; exit 1; }

echo "package: lintian"
lintian_status=0
lintian --fail-on error --display-info --no-tag-display-limit "${debs[@]}" >"$work/lintian.log" 2>&1 || lintian_status=$?
cat "$work/lintian.log"
if [ $lintian_status -ne 0 ]; then
    echo "package: lintian found errors (above)." >&2
    exit 1
fi
echo "package: made in $out:"
for f in "${debs[@]}"; do
    printf '  %s  %s KiB (installed %s KiB)\n' "$(basename "$f")" "$(($(stat -c %s "$f") / 1024))" \
        "$(dpkg-deb -f "$f" Installed-Size)"
done
