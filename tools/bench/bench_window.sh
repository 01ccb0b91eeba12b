#!/usr/bin/env bash
# Peak resident memory of the real program with its window open during a rip.
# Generates a 12-track disc image (40 minutes unless told otherwise), starts
# `tonvale --device IMAGE` under Xvfb with openbox in a scratch folder whose
# Tonvale.ini asks for whole tracks at CBR 128, presses Enter (Start is the
# default button), waits until every track is an MP3 and no WAV is left,
# reads VmHWM from /proc, then closes the window with Escape.
# Usage: tools/bench/bench_window.sh BUILD_DIR [MINUTES]
set -euo pipefail
build=$(cd "${1:?usage: bench_window.sh BUILD_DIR [MINUTES]}" && pwd)
minutes=${2:-40}
tracks=12
for tool in xvfb-run openbox xdotool; do
    command -v "$tool" >/dev/null || { echo "bench_window: $tool is missing (tools/install-deps.sh)" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-window-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/out" "$work/run" "$work/tmp" "$work/xdg"
chmod 700 "$work/xdg"
secs=$(awk -v m="$minutes" -v n="$tracks" 'BEGIN { s = m * 60 / n; for (i = 1; i <= n; i++) printf "%s%g", (i > 1 ? "," : ""), s }')
"$build/bin/make_disc_image" "$work/disc.cue" "$secs" >/dev/null
cat >"$work/run/Tonvale.ini" <<INI
[Settings]
Lookup=0
BeginDir=$work/out
Prefix=Track
Fade=5
Sample=30
Bitrate=128
Maxrate=128
FullTrack=1
VariableRate=0
KeepWAV=0
INI

# Runs inside the X server: the window manager, the program, the key presses.
cat >"$work/inside.sh" <<'INSIDE'
set -euo pipefail
work=$1 build=$2 tracks=$3
openbox >/dev/null 2>&1 &
wm=$!
cd "$work/run"
QT_QPA_PLATFORM=xcb "$build/bin/tonvale" --device "$work/disc.cue" 2>"$work/tonvale.err" &
app=$!
# Key presses go to the active window, as a person's would: wait until the
# window manager has made the program's window the active one.
active() { xdotool getactivewindow getwindowname 2>/dev/null | grep -q '^Tonvale Alpha'; }
for _ in $(seq 300); do
    active && break
    xdotool search --name '^Tonvale Alpha' windowactivate >/dev/null 2>&1 || true
    sleep 0.1
done
active || { echo "bench_window: the window did not become active" >&2; kill "$app"; exit 1; }
sleep 0.5
start=$(date +%s.%N)
xdotool key Return
done_files() {
    local mp3 wav
    mp3=$(find "$work/out" -name '*.mp3' | wc -l)
    wav=$(find "$work/out" -name '*.wav' | wc -l)
    [ "$mp3" -ge "$tracks" ] && [ "$wav" -eq 0 ]
}
deadline=$(( $(date +%s) + 1800 ))
until done_files; do
    kill -0 "$app" 2>/dev/null || { echo "bench_window: the program ended early" >&2; cat "$work/tonvale.err" >&2; exit 1; }
    [ "$(date +%s)" -lt "$deadline" ] || { echo "bench_window: no result after 30 minutes" >&2; kill "$app"; exit 1; }
    sleep 0.2
done
end=$(date +%s.%N)
sleep 0.5  # the encoder's last tag write and <done>
hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$app/status")
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$app/status")
xdotool key Escape
for _ in $(seq 50); do kill -0 "$app" 2>/dev/null || break; sleep 0.1; done
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
kill "$wm" 2>/dev/null || true
awk -v s="$start" -v e="$end" -v h="$hwm" -v r="$rss" -v n="$tracks" 'BEGIN {
    printf "  rip of %d tracks with the window open  %8.2f s (from Enter to the last MP3)\n", n, e - s
    printf "  peak resident memory (VmHWM)         %8.1f MiB  (target < 80 MiB)\n", h / 1024
    printf "  resident memory at the end (VmRSS)   %8.1f MiB\n", r / 1024 }'
INSIDE

echo "bench_window: tonvale with its window, $tracks tracks, $minutes minutes, CBR 128, whole tracks"
TMPDIR="$work/tmp" XDG_RUNTIME_DIR="$work/xdg" \
    xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$work/inside.sh" "$work" "$build" "$tracks"
mp3s=$(find "$work/out" -name '*.mp3' | wc -l)
echo "  MP3 files                            $mp3s of $tracks"
[ "$mp3s" -eq "$tracks" ]
