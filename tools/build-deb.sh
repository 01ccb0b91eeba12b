#!/usr/bin/env bash
# Builds the Debian package tonvale_<version>_<arch>.deb from this tree and
# checks it with lintian. As root it first installs the packaging tools and
# the package's build dependencies (debian/control); otherwise it says what
# is missing. The tree is copied, and the package is built from the copy, so
# nothing is written beside the tree; the tests are neither built nor run
# (CI runs them on the tree itself).
#
#   tools/build-deb.sh [OUTPUT_DIR]     (default: build-deb in the tree)
#
# Install the result with: apt install ./OUTPUT_DIR/tonvale_<version>_<arch>.deb
set -euo pipefail
tree=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$tree/build-deb}")

version=$(sed -n 's/^project(Tonvale VERSION \([0-9.]*\).*/\1/p' "$tree/CMakeLists.txt")
changelog_version=$(sed -nE '1s/^tonvale \(([^)]*)\).*/\1/p' "$tree/debian/changelog")
if [[ $version != "$changelog_version" ]]; then
    echo "build-deb: debian/changelog is of version $changelog_version, CMakeLists.txt of $version" >&2
    exit 1
fi

if [[ $(id -u) == 0 ]]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends dpkg-dev debhelper lintian
    apt-get build-dep -y -q "$tree"
elif ! command -v dpkg-buildpackage >/dev/null || ! command -v dh >/dev/null ||
    ! command -v lintian >/dev/null || ! (cd "$tree" && dpkg-checkbuilddeps); then
    echo "build-deb: packaging tools or build dependencies missing; run as root to install" \
        "them (dpkg-dev debhelper lintian, apt-get build-dep $tree)" >&2
    exit 1
fi

# A clean copy: no build folders, no version control, no settings file.
source="$out/tonvale-$version"
rm -rf "$source"
mkdir -p "$source"
excludes=(--exclude=./.git --exclude='./build*' --exclude=./Tonvale.ini)
[[ $out == "$tree"/* ]] && excludes+=(--exclude="./${out#"$tree"/}")
tar -C "$tree" "${excludes[@]}" -cf - . | tar -C "$source" -xf -

rm -f "$out"/tonvale_"$version"_*
(cd "$source" && DEB_BUILD_OPTIONS="nocheck parallel=2" dpkg-buildpackage -us -uc -b)

changes=$(ls "$out"/tonvale_"$version"_*.changes)
# Errors fail the build; warnings and notes are shown.
lintian --fail-on error --display-info "$changes"
ls "$out"/tonvale_"$version"_*.deb
