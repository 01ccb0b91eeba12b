# Sourced by the drive tests: runs the real program (or cd-paranoia) against
# the drive stand-in, which makes a device path a CD drive holding a disc
# image made by make_disc_image.
#
#   source drive_support.sh TONVALE MAKE_DISC_IMAGE LIBDRIVE_STANDIN
#
# Defines $tonvale, $make_disc, $standin, a scratch folder $work (removed at
# exit; the current folder), and:
#   fail MESSAGE / begin CASE / finish      count failures, name cases, end
#   drive_disc NAME SECONDS[,SECONDS...] [make_disc_image options]
#                                           $work/NAME.cue and NAME.bin
#   on_drive [VAR=value...] -- tonvale OPTIONS
#                                           one batch run against the stand-in:
#                                           stdout to $work/log, stderr to
#                                           $work/err, exit status in $status
#   paranoia_on_drive [VAR=value...] -- cd-paranoia OPTIONS
#   track_audio CUE N OUT                   track N's bytes of the disc image
#   wav_audio WAV OUT                       the samples of a WAV file, raw
#   expect_status N / expect_said TEXT / expect_files DIR NAME...
#   same_audio WAV CUE N                    the WAV holds track N exactly
set -uo pipefail

if [[ $# -lt 3 ]]; then
    echo "usage: $0 TONVALE MAKE_DISC_IMAGE LIBDRIVE_STANDIN" >&2
    exit 2
fi
tonvale=$(realpath "$1")
make_disc=$(realpath "$2")
standin=$(realpath "$3")

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-drive.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
# Variables of the caller's stand-in must not leak into these runs.
for name in $(compgen -e | grep '^STANDIN_'); do unset "$name"; done
# A sanitizer build checks that its runtime comes first; the stand-in is
# preloaded ahead of it on purpose.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"

failures=0
fail() {
    echo "  FAILED: $*" >&2
    failures=$((failures + 1))
}
begin() {
    echo "case: $1"
    rm -rf "$work/out" "$work/err" "$work/log" "$work/reads"
    mkdir -p "$work/out"
}
finish() {
    if ((failures > 0)); then
        echo "$(basename "$0"): $failures check(s) failed" >&2
        exit 1
    fi
    echo "$(basename "$0"): all cases passed"
    exit 0
}

# The tools the cases read the output back with: a missing one fails.
for tool in sox cmp cd-paranoia mid3v2; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/install-deps.sh installs it)"
done

drive_disc() {
    local name=$1 seconds=$2
    shift 2
    "$make_disc" "$work/$name.cue" "$seconds" "$@" >/dev/null || fail "cannot make $name"
}

# Splits "VAR=value... -- ARGS" into the environment and the arguments.
_split_env() {
    _env=()
    while (($# > 0)) && [[ $1 != -- ]]; do
        _env+=("$1")
        shift
    done
    (($# > 0)) && shift
    _args=("$@")
}

on_drive() {
    _split_env "$@"
    timeout 120 env LD_PRELOAD="$standin" "${_env[@]}" \
        "$tonvale" --batch --no-lookup --prefix p --no-log --no-playlist "${_args[@]}" \
        >"$work/log" 2>"$work/err"
    status=$?
}

paranoia_on_drive() {
    _split_env "$@"
    timeout 300 env LD_PRELOAD="$standin" "${_env[@]}" cd-paranoia "${_args[@]}" \
        >"$work/log" 2>"$work/err"
    status=$?
}

# The frames of track N run from its INDEX 01 to the next track's (or the
# end of the image): the bytes a drive serves for it.
track_audio() {
    local cue=$1 n=$2 out=$3
    local bin="${cue%.cue}.bin"
    local frames=$(($(stat -c %s "$bin") / 2352))
    local bounds
    bounds=$(awk -v n="$n" -v total="$frames" '
        /TRACK/ { track = $2 + 0 }
        /INDEX 01/ { split($3, t, ":"); start[track] = (t[1] * 60 + t[2]) * 75 + t[3]; last = track }
        END {
            end = (n + 1 in start) ? start[n + 1] : total
            print start[n], end - start[n]
        }' "$cue")
    read -r first count <<<"$bounds"
    dd if="$bin" of="$out" bs=2352 skip="$first" count="$count" status=none
}

wav_audio() {
    sox "$1" -t raw -e signed -b 16 -L "$2"
}

expect_status() {
    [[ $status == "$1" ]] || fail "exit status $status, expected $1; said: $(cat "$work/err")"
}
expect_said() {
    grep -qF -- "$1" "$work/err" || fail "did not say \"$1\"; said: $(cat "$work/err")"
}
expect_files() {
    local dir=$1
    shift
    local have want
    have=$(cd "$dir" 2>/dev/null && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
    want=$( (($# > 0)) && printf '%s\n' "$@" | sort | tr '\n' ' ')
    [[ "$have" == "$want" ]] || fail "files in $dir: [$have], expected [$want]"
}
same_audio() {
    local wav=$1 cue=$2 n=$3
    track_audio "$cue" "$n" "$work/want.raw"
    wav_audio "$wav" "$work/have.raw" || {
        fail "$wav cannot be read"
        return
    }
    cmp -s "$work/want.raw" "$work/have.raw" ||
        fail "$wav is not track $n of $cue: $(cmp "$work/want.raw" "$work/have.raw" 2>&1 | head -1)"
}
