#!/usr/bin/env bash
# The window end to end on a real X server: Xvfb with openbox, real key
# events through XTEST (xdotool). Starts tonvale on a generated disc image,
# presses Return (the prefix field has the focus, Start is the default
# button), waits for the MP3 files, presses Escape, and checks the exit status
# and the saved Tonvale.ini.
#
#   window_e2e.sh TONVALE MAKE_DISC_IMAGE
#
# Set TONVALE_E2E_SHOTS=DIR to keep screenshots of each step in DIR.
set -uo pipefail

readonly track_seconds=(3 4 2)
readonly wait_window_s=20
readonly wait_mp3_s=90
readonly wait_exit_s=20

fail() {
    echo "window_e2e: FAILED: $*" >&2
    exit 1
}

if [[ $# -lt 2 ]]; then
    echo "usage: window_e2e.sh TONVALE MAKE_DISC_IMAGE" >&2
    exit 2
fi

# ---------------------------------------------------------------------------
# Outside the X server: prepare the disc and the settings, then run this
# script again under xvfb-run.
if [[ "${TONVALE_E2E_INSIDE:-}" != 1 ]]; then
    missing=()
    for tool in xvfb-run Xvfb openbox xdotool xprop; do
        command -v "$tool" >/dev/null 2>&1 || missing+=("$tool")
    done
    if [[ ${#missing[@]} -gt 0 ]]; then
        fail "missing ${missing[*]}; install them with tools/install-deps.sh" \
             "(Debian packages xvfb, xauth, openbox, xdotool, x11-utils)"
    fi

    tonvale=$(realpath "$1")
    make_disc_image=$(realpath "$2")
    work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-e2e.XXXXXX")
    keep_work=1
    trap '[[ $keep_work == 0 ]] && rm -rf "$work"' EXIT

    mkdir -p "$work/run" "$work/out" "$work/xdg"
    chmod 700 "$work/xdg"
    seconds=$(IFS=,; echo "${track_seconds[*]}")
    "$make_disc_image" "$work/disc.cue" "$seconds" --seed 11 >/dev/null ||
        fail "could not generate the disc image"
    # Lookup=0: the window asks the network nothing in a test.
    printf '[Settings]\nBeginDir=%s\nFullTrack=1\nLookup=0\n' "$work/out" >"$work/run/Tonvale.ini"

    TONVALE_E2E_INSIDE=1 TONVALE_E2E_WORK="$work" \
        xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        bash "$0" "$tonvale" "$make_disc_image"
    status=$?
    if [[ $status == 0 ]]; then
        keep_work=0
        echo "window_e2e: passed"
    else
        echo "window_e2e: files kept in $work" >&2
    fi
    exit "$status"
fi

# ---------------------------------------------------------------------------
# Inside the X server.
tonvale=$1
work=$TONVALE_E2E_WORK
out=$work/out
ini=$work/run/Tonvale.ini
tracks=${#track_seconds[@]}
wm_pid=
app_pid=

cleanup() {
    for pid in $app_pid $wm_pid; do
        kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    done
}
trap cleanup EXIT

shot() {
    if [[ -n "${TONVALE_E2E_SHOTS:-}" ]]; then
        mkdir -p "$TONVALE_E2E_SHOTS"
        import -window root "$TONVALE_E2E_SHOTS/$1.png" 2>/dev/null
    fi
}

# Runs "$@" every 0.2 s until it succeeds or `seconds` have passed.
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

count() { find "$out" -maxdepth 1 -name "*.$1" | wc -l; }
all_encoded() { [[ $(count mp3) == "$tracks" && $(count wav) == 0 ]]; }
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
app_window() { xdotool search --onlyvisible --pid "$app_pid" --name '^Tonvale' 2>/dev/null | head -n1; }
window_shown() { [[ -n $(app_window) ]]; }
app_exited() { ! kill -0 "$app_pid" 2>/dev/null; }

# Under LeakSanitizer, leaks of the X11 plugin's system libraries are not ours.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/x11_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

openbox >/dev/null 2>&1 &
wm_pid=$!
wait_for 10 wm_running || fail "openbox did not start"

(
    cd "$work/run" &&
        exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/xdg" \
            "$tonvale" --device "$work/disc.cue"
) >"$work/tonvale.log" 2>&1 &
app_pid=$!

wait_for "$wait_window_s" window_shown || fail "no window within ${wait_window_s} s"
window=$(app_window)
timeout 5 xdotool windowactivate --sync "$window" >/dev/null 2>&1
wait_for 5 bash -c "[[ \$(xdotool getactivewindow 2>/dev/null) == $window ]]" ||
    fail "the window did not become active"
shot 1-started

# Real key events go to the focused window, as a person's would.
xdotool key Return
if ! wait_for "$wait_mp3_s" all_encoded; then
    shot 2-timeout
    fail "after ${wait_mp3_s} s: $(count mp3) of $tracks MP3 files, $(count wav) WAV files left"
fi
shot 2-encoded

for ((n = 1; n <= tracks; ++n)); do
    mp3="$out/Track File Prefix$n.mp3"
    [[ -s $mp3 ]] || fail "missing or empty: $mp3"
    # An MP3 frame sync or an ID3 tag at the start.
    head -c 3 "$mp3" | od -An -tx1 | grep -Eq '^ *(ff f[2-9a-f]|49 44 33)' ||
        fail "not MP3 data: $mp3"
done

xdotool key Escape
if ! wait_for "$wait_exit_s" app_exited; then
    shot 3-still-open
    fail "still running ${wait_exit_s} s after Escape"
fi
wait "$app_pid"
status=$?
app_pid=
[[ $status == 0 ]] || fail "exit status $status; output: $(cat "$work/tonvale.log")"

# The settings file: the nine keys, the values it was started with kept.
ini_value() { sed -n -E "s/^$1[[:space:]]*=[[:space:]]*//Ip" "$ini" | head -n1; }
for key in BeginDir Prefix Fade Sample Bitrate Maxrate FullTrack VariableRate KeepWAV; do
    grep -Eiq "^$key[[:space:]]*=" "$ini" || fail "Tonvale.ini lacks $key: $(cat "$ini")"
done
[[ $(ini_value BeginDir) == "$out" ]] || fail "BeginDir not kept: $(cat "$ini")"
[[ $(ini_value FullTrack) == 1 ]] || fail "FullTrack not kept: $(cat "$ini")"
[[ $(ini_value Lookup) == 0 ]] || fail "Lookup not kept: $(cat "$ini")"
exit 0
