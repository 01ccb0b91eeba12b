#!/usr/bin/env bash
# The window rips from a CD drive: the stand-in preloaded into the window
# process makes /dev/sr0 a drive; the window finds it without --device,
# Return starts the rip, and the files are named and hold the disc's audio.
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
wait_for 10 wm_running || fail "openbox did not start"

begin "the window rips the disc in the drive and names the files"
drive_disc disc 3,2,2 --seed 5
mkdir -p run xdg
chmod 700 xdg
printf '[Settings]\nBeginDir=%s\nFullTrack=1\nKeepWAV=1\n' "$work/out" >run/Tonvale.ini
(
    cd run && exec env LD_PRELOAD="$standin" STANDIN_CUE="$work/disc.cue" STANDIN_LOG="$work/reads" \
        QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/xdg" "$tonvale"
) >"$work/window.log" 2>&1 &
app_pid=$!
if wait_for 20 window_shown; then
    window=$(app_window)
    timeout 5 xdotool windowactivate --sync "$window" >/dev/null 2>&1
    wait_for 5 bash -c "[[ \$(xdotool getactivewindow 2>/dev/null) == $window ]]" ||
        fail "the window did not become active"
    xdotool key Return
    wait_for 90 all_ripped || fail "not ripped within 90 s: $(ls out)"
    sleep 1  # the last WAV is kept once its MP3 is whole
    expect_files out "Track File Prefix.log" "Track File Prefix.m3u8" \
        "Track File Prefix1.mp3" "Track File Prefix2.mp3" "Track File Prefix3.mp3" \
        "Track File Prefix1.wav" "Track File Prefix2.wav" "Track File Prefix3.wav"
    for n in 1 2 3; do same_audio "out/Track File Prefix$n.wav" disc.cue "$n"; done
    grep -q ' ok$' reads || fail "the drive was never read"
    grep -qF /dev/sr0 "out/Track File Prefix.log" || fail "the rip log does not name the drive"
    xdotool key Escape
    wait_for 20 app_exited || fail "still running 20 s after Escape"
    wait "$app_pid"
    status=$?
    app_pid=
    expect_status 0
else
    fail "no window within 20 s: $(cat window.log)"
fi

finish
