#!/usr/bin/env bash
# The audio before track 1 through the real batch mode: a disc whose track 1
# starts 20 s in, with music before it, gives track 0 when asked for (by the
# option or the settings key), byte-exact, tagged 0, listed first in the
# playlist and told in the log; silence there gives none; without the key
# nothing changes. Runs on a cue sheet image, or with a drive stand-in
# library on a drive that holds the same disc.
#
#   hidden_track.sh TONVALE MAKE_DISC_IMAGE [STANDIN_LIBRARY]
set -uo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: hidden_track.sh TONVALE MAKE_DISC_IMAGE [STANDIN_LIBRARY]" >&2
    exit 2
fi
tonvale=$(realpath "$1")
make_disc=$(realpath "$2")
standin=${3:+$(realpath "$3")}

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-hidden.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

failures=0
fail() {
    echo "  FAILED: $*" >&2
    failures=$((failures + 1))
}
for tool in mid3v2 python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/install-deps.sh installs it)"
done

readonly frame_bytes=2352
readonly hidden_bytes=$((20 * 75 * frame_bytes))

# Two tracks of 40 s and 5 s; the sheets below move track 1's start to 20 s,
# so that its first 20 s lie before it.
"$make_disc" "$work/src.cue" 40,5 >/dev/null || fail "cannot make the disc"
sheet() { # sheet NAME BIN
    cat >"$work/$1.cue" <<SHEET
TITLE "Hidden"
PERFORMER "Band"
FILE "$2" BINARY
  TRACK 01 AUDIO
    TITLE "One"
    INDEX 01 00:20:00
  TRACK 02 AUDIO
    TITLE "Two"
    INDEX 01 00:40:00
SHEET
}
sheet disc src.bin
# The same disc with digital silence before track 1.
python3 - "$work/src.bin" "$work/quiet.bin" "$hidden_bytes" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[: int(sys.argv[3])] = bytes(int(sys.argv[3]))
open(sys.argv[2], "wb").write(data)
PY
sheet quiet quiet.bin

case_name=""
begin() {
    case_name=$1
    echo "case: $case_name"
    rm -rf "$work/out" "$work/Tonvale.ini"
    mkdir -p "$work/out"
}
# batch DISC [options]: one run on the disc, from the image or the drive
batch() {
    local disc=$1
    shift
    if [[ -n $standin ]]; then
        LD_PRELOAD=$standin STANDIN_DEVICE=/dev/sr0 STANDIN_CUE="$work/$disc.cue" \
            ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0" \
            timeout 120 "$tonvale" --batch --no-lookup --device /dev/sr0 --dir out --prefix p --full \
            --keep-wav "$@" >"$work/log" 2>"$work/err"
    else
        timeout 120 "$tonvale" --batch --no-lookup --device "$work/$disc.cue" --dir out --prefix p --full \
            --keep-wav "$@" >"$work/log" 2>"$work/err"
    fi
    status=$?
}
expect_status() {
    [[ $status == "$1" ]] || fail "$case_name: exit status $status, expected $1: $(cat "$work/err")"
}
expect_files() { # expect_files NAME...: exactly these in out/
    local want have
    want=$(printf '%s\n' "$@" | sort)
    have=$(ls -A out | sort)
    [[ $want == "$have" ]] || fail "$case_name: files $(echo $have), expected $(echo $want)"
}
expect_in() { # expect_in FILE TEXT
    grep -qF -- "$2" "$1" || fail "$case_name: $1 lacks \"$2\": $(cat "$1")"
}
# same_audio WAV SKIP_BYTES COUNT_BYTES BIN: the WAV's audio is the bin's bytes
same_audio() {
    cmp -s <(tail -c +45 "$1") <(python3 - "$4" "$2" "$3" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
skip, count = int(sys.argv[2]), int(sys.argv[3])
out = bytearray(count)
for i in range(count):
    at = skip + i
    out[i] = data[at] if 0 <= at < len(data) else 0
sys.stdout.buffer.write(out)
PY
) || fail "$case_name: $1 is not the disc's audio from byte $2"
}

all_files="p0.mp3 p0.wav p1.mp3 p1.wav p2.mp3 p2.wav p.log p.m3u8"

begin "asked by option: track 0, exact, tagged, listed first, logged"
batch disc --hidden-track
expect_status 0
expect_files $all_files
same_audio out/p0.wav 0 "$hidden_bytes" src.bin
same_audio out/p1.wav "$hidden_bytes" "$hidden_bytes" src.bin
mid3v2 --list out/p0.mp3 >"$work/tags" 2>&1 || fail "$case_name: mid3v2 cannot read p0.mp3"
expect_in "$work/tags" "TRCK=0/2"
expect_in "$work/tags" "TPE1=Band"
grep -q "^TIT2=" "$work/tags" && fail "$case_name: track 0 got a title: $(cat "$work/tags")"
mid3v2 --list out/p1.mp3 >"$work/tags" 2>&1
expect_in "$work/tags" "TRCK=1/2"
expect_in "$work/tags" "TIT2=One"
[[ $(grep -v '^#' out/p.m3u8 | head -1) == p0.mp3 ]] || fail "$case_name: p0.mp3 is not first: $(cat out/p.m3u8)"
expect_in out/p.m3u8 "#EXTINF:20,p0.mp3"
expect_in out/p.log "Hidden track: audio before track 1, 0:00.000 to 0:20.000, ripped as track 0"
expect_in out/p.log "AccurateRip: not checked, the database knows no track 0"
section=$(grep -A1 '^Track 0$' out/p.log)
grep -qF "Hidden: audio before track 1" <<<"$section" ||
    fail "$case_name: the log has no section for track 0: $(cat out/p.log)"

begin "asked by the settings key; the option turns it off again"
printf '[Settings]\nHiddenTrack=1\n' >Tonvale.ini
batch disc
expect_status 0
expect_files $all_files
rm -rf out && mkdir out
batch disc --no-hidden-track
expect_status 0
expect_files p1.mp3 p1.wav p2.mp3 p2.wav p.log p.m3u8

begin "not asked: track 1 starts the files, as always"
batch disc
expect_status 0
expect_files p1.mp3 p1.wav p2.mp3 p2.wav p.log p.m3u8
grep -qF "Hidden" out/p.log && fail "$case_name: the log mentions it: $(cat out/p.log)"

begin "silence before track 1: no track 0, the log says so"
batch quiet --hidden-track
expect_status 0
expect_files p1.mp3 p1.wav p2.mp3 p2.wav p.log p.m3u8
expect_in out/p.log "Hidden track: silence before track 1, 0:00.000 to 0:20.000, not ripped"

begin "with a read offset: track 0 from the offset on"
batch disc --hidden-track --offset 30
expect_status 0
expect_files $all_files
same_audio out/p0.wav $((30 * 4)) "$hidden_bytes" src.bin
batch disc --hidden-track --offset -30 --overwrite
expect_status 0
same_audio out/p0.wav $((-30 * 4)) "$hidden_bytes" src.bin

begin "samples: track 0 is sampled like any track"
batch disc --hidden-track --sample 5 --fade 1
expect_status 0
expect_files $all_files
[[ $(stat -c %s out/p0.wav) == $(stat -c %s out/p1.wav) ]] ||
    fail "$case_name: p0.wav has $(stat -c %s out/p0.wav) bytes, p1.wav $(stat -c %s out/p1.wav)"

if ((failures > 0)); then
    echo "$failures failure(s)" >&2
    exit 1
fi
echo "all cases passed"
