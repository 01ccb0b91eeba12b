#!/usr/bin/env bash
# Runs the bash completion of tonvale in a plain bash (no bash-completion
# package) over a folder of disc images, other files and folders, and checks
# what it offers for each kind of argument.
#
#   completion_check.sh COMPLETION_SCRIPT
set -uo pipefail

if [[ $# -ne 1 ]]; then
    echo "usage: completion_check.sh COMPLETION_SCRIPT" >&2
    exit 2
fi
script=$(realpath "$1")

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir music "with space" .hidden-dir
touch disc.cue LOUD.TOC old.nrg track.wav notes.txt "with space/inner.cue" dBAR-002-x.bin

# What the completion offers for the words of a command line (the last one
# is the word being completed), one per line, sorted; the machine's own CD
# drives (/dev/sr0, ...) are left out.
offers() {
    bash -c '
        source "$1" || exit 1
        shift
        COMP_WORDS=("$@")
        COMP_CWORD=$(($# - 1))
        _tonvale
        printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@" | sed '/^$/d; \|^/dev/|d' | sort
}

failures=0
# expect "WORDS..." -- EXPECTED...: the offers are exactly EXPECTED.
expect() {
    local words=() expected=()
    while [[ $1 != -- ]]; do
        words+=("$1")
        shift
    done
    shift
    expected=("$@")
    local got wanted
    got=$(offers "${words[@]}")
    wanted=$( ((${#expected[@]})) && printf '%s\n' "${expected[@]}" | sort)
    if [[ $got != "$wanted" ]]; then
        echo "completion: for '${words[*]}' expected [${expected[*]}], got [$(tr '\n' ' ' <<<"$got")]" >&2
        failures=$((failures + 1))
    fi
}

# Options by their start; the program takes no other arguments.
expect tonvale --de -- --device
expect tonvale --batch --no -- --no-cover --no-hidden-track --no-keep-wav --no-log --no-lookup --no-overwrite --no-playlist --no-reel --no-secure --no-tags --no-verify
expect tonvale --batch --co -- --cover --coverart-server
expect tonvale --batch di -- 
# --device: disc images in any case and folders to go into, no other files.
expect tonvale --device "" -- "disc.cue" "LOUD.TOC" "old.nrg" "music" "with space"
expect tonvale --device w -- "with space"
expect tonvale --device "with space/" -- "with space/inner.cue"
# --dir: folders only, also after "=" (which bash makes a word of its own).
expect tonvale --batch --dir "" -- "music" "with space"
expect tonvale --batch --dir = -- "music" "with space"
expect tonvale --batch --dir = m -- "music"
# --accuraterip: any file, the database's response among them.
expect tonvale --batch --accuraterip dB -- dBAR-002-x.bin
# Bitrates from the encoder's table; free values get no offer.
expect tonvale --batch --bitrate 1 -- 112 128 160 192
expect tonvale --batch --max = 3 -- 32 320
expect tonvale --batch --prefix "" --
expect tonvale --batch --offset "" --
# A sample's start: seconds, or auto.
expect tonvale --batch --sample-start "" -- auto
expect tonvale --batch --loudness "" --
# A release ID and the servers' addresses are typed, never files.
expect tonvale --batch --release "" --
expect tonvale --batch --musicbrainz-server "" --
expect tonvale --batch --gnudb-server = "" --
expect tonvale --batch --coverart-server "" --
expect tonvale --batch --accuraterip-server "" --

if [[ $failures -gt 0 ]]; then
    echo "completion: $failures faults" >&2
    exit 1
fi
echo "completion: passed"
