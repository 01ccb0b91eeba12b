#!/usr/bin/env bash
# The window rips from a CD drive: the stand-in preloaded into the window
# process makes /dev/sr0 a drive; the window finds it without --device,
# Return starts the rip, and the files are named and hold the disc's audio.
# Escape inside an unreadable stretch stops the reads at once, and a disc
# taken out mid-run ends the run there, as the rip log tells.
#
#   window.sh TONVALE MAKE_DISC_IMAGE LIBDRIVE_STANDIN
if [[ "${TONVALE_DRIVE_WINDOW_INSIDE:-}" != 1 ]]; then
    for tool in xvfb-run openbox xdotool xprop; do
        command -v "$tool" >/dev/null || {
            echo "window.sh: FAILED: $tool is missing (tools/install-deps.sh installs it)" >&2
            exit 1
        }
    done
    exec env TONVALE_DRIVE_WINDOW_INSIDE=1 \
        xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" "$@"
fi
here=$(dirname "$(realpath "$0")")
display=$DISPLAY  # drive_support.sh clears it for the batch runs
source "$here/drive_support.sh"
export DISPLAY=$display
# Under LeakSanitizer, leaks of the X11 plugin's system libraries are not ours.
export LSAN_OPTIONS="suppressions=$here/../app/x11_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

wait_for() {  # wait_for SECONDS COMMAND...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
app_window() { xdotool search --onlyvisible --pid "$app_pid" --name '^Tonvale' 2>/dev/null | head -n1; }
window_shown() { [[ -n $(app_window) ]]; }
app_exited() { ! kill -0 "$app_pid" 2>/dev/null; }
all_ripped() { (($(find "$work/out" -maxdepth 1 -name '*.mp3' | wc -l) == 3)); }

openbox >/dev/null 2>&1 &
wm_pid=$!
app_pid=
trap 'kill $app_pid $wm_pid 2>/dev/null; rm -rf "$work"' EXIT
wait_for 30 wm_running || fail "openbox did not start"

# start_window INI_LINES [VAR=value...]: the window on the drive holding
# disc.cue, with these settings, run from $work/run; Return starts the rip
# once the window is active. False when no window came.
start_window() {
    local ini=$1
    shift
    rm -rf run
    mkdir -p run xdg
    chmod 700 xdg
    # Lookup=0: the window asks the network nothing in a test.
    printf '[Settings]\nBeginDir=%s\nLookup=0\n%s' "$work/out" "$ini" >run/Tonvale.ini
    (
        cd run && exec env LD_PRELOAD="$standin" STANDIN_CUE="$work/disc.cue" \
            STANDIN_LOG="$work/reads" QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/xdg" "$@" \
            "$tonvale"
    ) >"$work/window.log" 2>&1 &
    app_pid=$!
    if ! wait_for 20 window_shown; then
        fail "no window within 20 s: $(cat window.log)"
        return 1
    fi
    window=$(app_window)
    timeout 5 xdotool windowactivate --sync "$window" >/dev/null 2>&1
    wait_for 5 bash -c "[[ \$(xdotool getactivewindow 2>/dev/null) == $window ]]" ||
        fail "the window did not become active"
    xdotool key Return
}
# Escape until the window closes (a run with failed tracks shows its report
# first, which Escape closes), then exit status 0.
close_window() {
    local tries
    for tries in 1 2 3; do
        xdotool key Escape
        wait_for 5 app_exited && break
    done
    if ! app_exited; then
        fail "still running after Escape"
        kill "$app_pid"
    fi
    wait "$app_pid"
    status=$?
    app_pid=
    expect_status 0
}
failed_reads() { grep -c ' fail$' reads; }

begin "the window rips the disc in the drive and names the files"
drive_disc disc 3,2,2 --seed 5
if start_window $'FullTrack=1\nKeepWAV=1\n'; then
    wait_for 90 all_ripped || fail "not ripped within 90 s: $(ls out)"
    sleep 1  # the last WAV is kept once its MP3 is whole
    expect_files out "Track File Prefix.log" "Track File Prefix.m3u8" \
        "Track File Prefix1.mp3" "Track File Prefix2.mp3" "Track File Prefix3.mp3" \
        "Track File Prefix1.wav" "Track File Prefix2.wav" "Track File Prefix3.wav"
    for n in 1 2 3; do same_audio "out/Track File Prefix$n.wav" disc.cue "$n"; done
    grep -q ' ok$' reads || fail "the drive was never read"
    grep -qF /dev/sr0 "out/Track File Prefix.log" || fail "the rip log does not name the drive"
    close_window
fi

# Track 1's frames 100-1999 never read, at 20 ms a failed read: seconds of
# failed reads even in plain mode (three a chunk), and a stop after the chunk
# in hand would cost hundreds of them in secure mode.
drive_disc disc 30,2 --seed 6
for mode in 0 1; do
    begin "Escape inside an unreadable stretch stops the reads at once (SecureRead=$mode)"
    if start_window "FullTrack=1"$'\n'"SecureRead=$mode"$'\n' STANDIN_BAD_FRAMES=100-1999 \
        STANDIN_FAIL_DELAY_MS=20; then
        wait_for 30 bash -c "(( \$(grep -c ' fail\$' '$work/reads') >= 10 ))" ||
            fail "the stretch was never reached"
        at_escape=$(wc -l <reads)
        xdotool key Escape
        sleep 1
        after=$(($(wc -l <reads) - at_escape))
        echo "  $after more reads"
        ((after <= 10)) || fail "$after READ CDs in the second after Escape"
        if app_exited; then
            wait "$app_pid"
            app_pid=
        else
            close_window
        fi
        left=$(find out -name '*.mp3' -o -name '*.wav')
        [[ -z $left ]] || fail "a file of the stopped track is left: $left ($(ls -a out))"
    fi
done

begin "a disc taken out mid-run ends the run; the log says so"
drive_disc disc 3,3,3 --seed 7
echo disc >state
: >reads
(
    while (($(wc -l <reads) < 12)); do sleep 0.02; done
    echo none >state
) &
changer=$!
if start_window $'FullTrack=1\n' STANDIN_STATE="$work/state" STANDIN_READ_DELAY_MS=40; then
    wait_for 60 grep -qs "^Stopped: the disc was removed during track" \
        "out/Track File Prefix.log" || fail "the log does not tell the disc was removed"
    [[ -e "out/Track File Prefix3.mp3" ]] && fail "track 3 was made of audio never read"
    [[ -e "out/Track File Prefix1.mp3" ]] || fail "track 1, read before the disc went, is gone"
    close_window
fi
kill "$changer" 2>/dev/null

finish
