#!/usr/bin/env bash
# Checks an installed Tonvale: every file is where the desktop and the shell
# look for it and passes its validator, the program starts, and an encode
# loads the encoder library from the program's private folder.
#
#   install_check.sh cmake CMAKE BUILD_DIR MAKE_DISC_IMAGE
#       `cmake --install` into a temporary prefix, checked after moving it
#   install_check.sh deb PACKAGE.deb MAKE_DISC_IMAGE
#       the package unpacked into a temporary root (dpkg -x), moved the same way
#   install_check.sh apt PACKAGE.deb MAKE_DISC_IMAGE
#       as root, where tonvale is not installed: `apt-get install` of the
#       package, the installed program used, then `apt-get purge`, after which
#       nothing of the package may be left
set -uo pipefail

fail() {
    echo "install_check: FAILED: $*" >&2
    exit 1
}

usage() {
    echo "usage: install_check.sh cmake CMAKE BUILD_DIR MAKE_DISC_IMAGE" >&2
    echo "       install_check.sh deb|apt PACKAGE.deb MAKE_DISC_IMAGE" >&2
    exit 2
}

mode=${1:-}
case $mode in
    cmake) [[ $# -eq 4 ]] || usage ;;
    deb | apt) [[ $# -eq 3 ]] || usage ;;
    *) usage ;;
esac
make_disc_image=${!#}
for tool in desktop-file-validate appstreamcli man readelf; do
    command -v "$tool" >/dev/null 2>&1 ||
        fail "$tool missing; install desktop-file-utils, appstream, man-db and binutils (tools/install-deps.sh)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-install.XXXXXX")
installed_by_us=false
cleanup() {
    # A failed apt check still leaves the machine as it found it.
    if $installed_by_us && dpkg-query -W -f='${Status}' tonvale 2>/dev/null | grep -q ' installed'; then
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tonvale >/dev/null 2>&1
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# A PNG's size as WIDTHxHEIGHT, from its IHDR chunk (two big-endian words).
png_size() {
    local hex
    hex=$(od -An -j16 -N8 -tx1 "$1" | tr -d ' \n')
    echo "$((16#${hex:0:8}))x$((16#${hex:8:8}))"
}
is_png() { [[ $(head -c 8 "$1" | od -An -tx1 | tr -d ' \n') == 89504e470d0a1a0a ]]; }

# The files under PREFIX (/usr, or a prefix given to cmake): present, valid,
# and naming each other.
check_files() {
    local prefix=$1
    program="$prefix/bin/tonvale"
    library_dir=$(dirname "$(find "$prefix" -name liblame_enc.so -print -quit)")
    local share="$prefix/share"
    local desktop="$share/applications/tonvale.desktop"
    local completion="$share/bash-completion/completions/tonvale"

    [[ -x $program ]] || fail "no executable $program"
    [[ -f $library_dir/liblame_enc.so ]] || fail "liblame_enc.so not installed"
    [[ $library_dir == "$prefix"/lib*/tonvale ]] || fail "library in $library_dir, not in lib/tonvale"

    # Icons: bitmaps of their nominal size, and the scalable drawing.
    local size icon
    for size in 16 32 48 64 128 256; do
        icon="$share/icons/hicolor/${size}x${size}/apps/tonvale.png"
        [[ -f $icon ]] || fail "no icon $icon"
        is_png "$icon" || fail "$icon is no PNG"
        [[ $(png_size "$icon") == "${size}x$size" ]] || fail "$icon is $(png_size "$icon"), not ${size}x$size"
    done
    grep -q '<svg' "$share/icons/hicolor/scalable/apps/tonvale.svg" 2>/dev/null ||
        fail "no scalable icon"

    # The desktop entry is valid, starts the installed program by name, and
    # names the installed icon.
    [[ -f $desktop ]] || fail "no desktop entry $desktop"
    desktop-file-validate "$desktop" || fail "desktop entry does not validate"
    entry_value() { sed -n "s/^$1=//p" "$desktop"; }
    local exec_program
    exec_program=$(entry_value Exec | cut -d' ' -f1)
    [[ $(PATH="$prefix/bin" command -v "$exec_program") == "$program" ]] ||
        fail "Exec=$exec_program is not the installed program"
    [[ $(entry_value Icon) == tonvale ]] || fail "Icon=$(entry_value Icon), the icons are tonvale.*"

    # The AppStream metadata (the one file that launches the entry) validates
    # and provides the program.
    local metainfo
    metainfo=$(grep -l '<launchable type="desktop-id">tonvale.desktop</launchable>' \
        "$share"/metainfo/*.metainfo.xml 2>/dev/null)
    [[ -n $metainfo && $(wc -l <<<"$metainfo") == 1 ]] ||
        fail "expected one metainfo file that launches tonvale.desktop: '$metainfo'"
    appstreamcli validate --no-net "$metainfo" >"$work/appstream.log" 2>&1 ||
        fail "appstreamcli validate: $(cat "$work/appstream.log")"
    grep -q '<binary>tonvale</binary>' "$metainfo" || fail "the metainfo does not provide tonvale"

    # The manual page (compressed in the package) formats without a warning.
    local page
    page=$(find "$share/man/man1" -name 'tonvale.1*' -print -quit 2>/dev/null)
    [[ -n $page ]] || fail "no manual page under $share/man/man1"
    LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" >"$work/man.txt" 2>"$work/man.log" ||
        fail "man -l $page: $(cat "$work/man.log")"
    [[ ! -s $work/man.log ]] || fail "the manual page has warnings: $(cat "$work/man.log")"
    grep -q 'liblame_enc.so' "$work/man.txt" || fail "the manual page names no encoder library"

    # The completion loads in a plain bash and completes the program.
    bash -c 'source "$1" && complete -p tonvale' _ "$completion" >/dev/null 2>&1 ||
        fail "$completion does not set up completion for tonvale"
}

# The run path is relative to the program, so the prefix can move, and it is
# a DT_RPATH, which also serves a dlopen that a sanitizer intercepts.
check_run_path() {
    local prefix=$1 rpath
    rpath=$(readelf -d "$program" | sed -n 's/.*(RPATH).*\[\(.*\)\]/\1/p')
    [[ $rpath == '$ORIGIN/../'lib*/tonvale ]] || fail "RPATH is '$rpath'"
    [[ $(realpath "$prefix/bin/${rpath#\$ORIGIN/}") == $(realpath "$library_dir") ]] ||
        fail "RPATH $rpath does not lead to $library_dir"
    # An empty run-path entry means the current directory to the loader.
    readelf -d "$program" | grep -E '\((RPATH|RUNPATH)\)' | grep -Eq '\[:|::|:\]' &&
        fail "empty run-path entry in $program: $(readelf -d "$program" | grep PATH)"
}

mp3_count() { find "$1" -name '*.mp3' -size +0 | wc -l; }

# Rips and encodes the generated disc into DIR with the program, from a
# folder without settings and with nothing in the environment that could
# lead the loader elsewhere. The loader says which files it loaded.
encode() {
    mkdir -p "$1"
    rm -f "$work"/ld.*
    (cd "$work" && env -u LD_LIBRARY_PATH -u LD_PRELOAD LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/ld" \
        "$program" --batch --no-lookup --device "$work/disc.cue" --dir "$1" --full) >"$work/batch.log" 2>&1
}
loaded_encoder_library() {
    sed -n 's/.*calling init: \(.*liblame_enc\.so\)$/\1/p' "$work"/ld.* 2>/dev/null | sort -u
}

# The program starts and encodes through the library in its private folder.
check_program_runs() {
    "$program" --version | grep -q '^Tonvale' || fail "--version from the installed program"
    "$make_disc_image" "$work/disc.cue" 2,1 --seed 5 >/dev/null || fail "could not generate a disc"
    encode "$work/out" || fail "encode from the installed program: $(cat "$work/batch.log")"
    [[ $(mp3_count "$work/out") == 2 ]] || fail "expected 2 MP3 files: $(ls "$work/out")"
    local loaded
    loaded=$(loaded_encoder_library)
    [[ -n $loaded ]] || fail "the loader's log shows no liblame_enc.so"
    [[ $(realpath "$loaded") == $(realpath "$library_dir/liblame_enc.so") ]] ||
        fail "the encoder library came from $loaded, not from $library_dir"
}

# A tree that can move: checked where it was made, then again after moving
# it, and once more without its library, when the encode has to fail.
check_movable_tree() {
    local prefix=$1
    check_files "$prefix"
    check_run_path "$prefix"
    local moved="$work/moved"
    mv "$prefix" "$moved"
    check_files "$moved"
    check_program_runs
    mv "$library_dir/liblame_enc.so" "$work/aside.so"
    encode "$work/out2" && fail "encode succeeded without the installed library"
    [[ $(mp3_count "$work/out2") == 0 ]] || fail "MP3 files written without the library"
}

# What dpkg-shlibdeps found must cover the encoder library too, which the
# program only loads at run time, and the window's platform plugins.
check_package_fields() {
    local deb=$1 depends
    depends=$(dpkg-deb -f "$deb" Depends) || fail "$deb is no package"
    local needed
    for needed in libmp3lame0 libqt6widgets6 qt6-qpa-plugins; do
        grep -Eq "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
    done
}

case $mode in
    cmake)
        cmake=$2
        build=$3
        # A prefix with a space, so a quoting fault in the rules shows.
        prefix="$work/pre fix"
        "$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
            fail "cmake --install: $(cat "$work/install.log")"
        check_movable_tree "$prefix"
        ;;
    deb)
        deb=$2
        check_package_fields "$deb"
        dpkg -x "$deb" "$work/root" || fail "dpkg -x $deb"
        check_movable_tree "$work/root/usr"
        ;;
    apt)
        deb=$(realpath "$2")
        [[ $(id -u) == 0 ]] || fail "the apt check installs a package: run it as root"
        dpkg-query -W -f='${Status}' tonvale 2>/dev/null | grep -q ' installed' &&
            fail "tonvale is installed already; the check would purge it"
        installed_by_us=true
        DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$deb" >"$work/apt.log" 2>&1 ||
            fail "apt-get install $deb: $(tail -20 "$work/apt.log")"
        check_files /usr
        check_run_path /usr
        [[ $(command -v tonvale) == /usr/bin/tonvale ]] || fail "tonvale is not on PATH as /usr/bin/tonvale"
        man -w tonvale >/dev/null 2>&1 || fail "man does not find tonvale(1)"
        check_program_runs

        dpkg -L tonvale >"$work/files" || fail "dpkg -L tonvale"
        DEBIAN_FRONTEND=noninteractive apt-get purge -y -q tonvale >"$work/purge.log" 2>&1 ||
            fail "apt-get purge tonvale: $(tail -20 "$work/purge.log")"
        dpkg -L tonvale >/dev/null 2>&1 && fail "dpkg still lists the files of tonvale after the purge"
        dpkg-query -W -f='${Status}' tonvale 2>/dev/null | grep -q ' installed' &&
            fail "tonvale is still installed after the purge"
        # Every file of the package is gone, and so is every folder of its own.
        while IFS= read -r path; do
            if [[ -e $path && (! -d $path || ${path,,} == *tonvale*) ]]; then
                fail "$path is left after the purge"
            fi
        done <"$work/files"
        ;;
esac

echo "install_check ($mode): passed"
