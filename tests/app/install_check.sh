#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the installed layout:
# the files are where the desktop expects them, the program starts, and an
# encode finds the encoder library through the program's run path alone.
#
#   install_check.sh CMAKE BUILD_DIR MAKE_DISC_IMAGE
set -uo pipefail

fail() {
    echo "install_check: FAILED: $*" >&2
    exit 1
}

if [[ $# -lt 3 ]]; then
    echo "usage: install_check.sh CMAKE BUILD_DIR MAKE_DISC_IMAGE" >&2
    exit 2
fi
cmake=$1
build=$2
make_disc_image=$3

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A prefix with a space, so a quoting fault in the rules shows.
prefix="$work/pre fix"

"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    fail "cmake --install: $(cat "$work/install.log")"

program="$prefix/bin/tonvale"
library_dir=$(dirname "$(find "$prefix" -name liblame_enc.so -print -quit)")
desktop="$prefix/share/applications/tonvale.desktop"
icon="$prefix/share/icons/hicolor/128x128/apps/tonvale.png"

[[ -x $program ]] || fail "no executable $program"
[[ -f $library_dir/liblame_enc.so ]] || fail "liblame_enc.so not installed"
[[ $library_dir == "$prefix"/lib*/tonvale ]] || fail "library in $library_dir, not in lib/tonvale"
[[ -f $desktop ]] || fail "no desktop entry $desktop"
[[ -f $icon ]] || fail "no icon $icon"

# The icon is a 128x128 PNG: signature, then IHDR width and height.
[[ $(head -c 8 "$icon" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]] ||
    fail "icon is no PNG"
[[ $(od -An -j16 -N8 -tu1 "$icon" | tr -s ' ' | sed 's/^ //') == "0 0 0 128 0 0 0 128" ]] ||
    fail "icon is not 128x128"

# The desktop entry is valid, starts the installed program by name, and names
# the installed icon.
if command -v desktop-file-validate >/dev/null 2>&1; then
    desktop-file-validate "$desktop" || fail "desktop entry does not validate"
else
    fail "desktop-file-validate missing; install desktop-file-utils (tools/install-deps.sh)"
fi
entry_value() { sed -n "s/^$1=//p" "$desktop"; }
exec_program=$(entry_value Exec | cut -d' ' -f1)
[[ $(PATH="$prefix/bin" command -v "$exec_program") == "$program" ]] ||
    fail "Exec=$exec_program is not the installed program"
[[ $(entry_value Icon) == tonvale ]] || fail "Icon=$(entry_value Icon), the icon file is tonvale.png"

# The run path is relative to the program, so the prefix can move, and it is
# a DT_RPATH, which also serves a dlopen that a sanitizer intercepts.
rpath=$(readelf -d "$program" | sed -n 's/.*(RPATH).*\[\(.*\)\]/\1/p')
[[ $rpath == '$ORIGIN/../'lib*/tonvale ]] || fail "RPATH is '$rpath'"
[[ $(realpath "$prefix/bin/${rpath#\$ORIGIN/}") == $(realpath "$library_dir") ]] ||
    fail "RPATH $rpath does not lead to $library_dir"

# An empty run-path entry means the current directory to the loader: no
# program, built or installed, may have one.
for built in "$build/bin/tonvale" "$program"; do
    readelf -d "$built" | grep -E '\((RPATH|RUNPATH)\)' | grep -Eq '\[:|::|:\]' &&
        fail "empty run-path entry in $built: $(readelf -d "$built" | grep PATH)"
done

# Nothing from the build tree or the environment may help the lookup below.
unset LD_LIBRARY_PATH
moved="$work/moved"
mv "$prefix" "$moved"
program="$moved/bin/tonvale"
library="$moved/${library_dir#"$prefix"/}/liblame_enc.so"

"$program" --version | grep -q '^Tonvale' || fail "--version from the installed program"

"$make_disc_image" "$work/disc.cue" 2,1 --seed 5 >/dev/null || fail "could not generate a disc"
encode() {
    mkdir -p "$1"
    (cd "$work" && "$program" --batch --device "$work/disc.cue" --dir "$1" --full) \
        >"$work/batch.log" 2>&1
}
mp3_count() { find "$1" -name '*.mp3' -size +0 | wc -l; }

encode "$work/out" || fail "encode from the installed program: $(cat "$work/batch.log")"
[[ $(mp3_count "$work/out") == 2 ]] || fail "expected 2 MP3 files: $(ls "$work/out")"

# Without the installed library the same encode fails: the one above used it.
mv "$library" "$work/aside.so"
encode "$work/out2" && fail "encode succeeded without the installed library"
[[ $(mp3_count "$work/out2") == 0 ]] || fail "MP3 files written without the library"

echo "install_check: passed"
