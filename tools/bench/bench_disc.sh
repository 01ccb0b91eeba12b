#!/usr/bin/env bash
# Whole-disc benchmark against peers. Generates a 12-track disc image (60
# minutes unless told otherwise) and times on it, in the same run:
#   - tonvale --batch, whole tracks at CBR 128, and 30-second samples with a
#     5-second fade;
#   - the serial peer a Linux user would script: cd-paranoia reads each track
#     from the same image, then lame encodes the WAV at the same settings,
#     track after track (for samples, sox cuts 30 seconds with a 5-second
#     linear fade before lame);
#   - the floor of our design: the first track ripped, then every track
#     encoded one after another through the encoder library (disc_bench);
#   - the same disc through the Coordinator with reads slowed to a simulated
#     8x drive (disc_bench), next to the read time and read + encodes.
# Usage: tools/bench/bench_disc.sh BUILD_DIR [MINUTES] [--read-alone]
#   MINUTES at least 6 (30-second samples); --read-alone also times the slowed
#   reads without encoding (adds MINUTES * 7.5 seconds) instead of taking the
#   drive's nominal pace.
set -euo pipefail

tracks=12
bitrate=128
sample=30
fade=5
speed=8
lame_options=(--quiet --cbr -b "$bitrate" -m j --resample 44.1 -c --nores)

# The serial peer, one track after another: bench_disc.sh --peer MODE CUE DIR
if [ "${1:-}" = "--peer" ]; then
    mode=$2 cue=$3 dir=$4
    cd "$dir"
    for ((t = 1; t <= tracks; t++)); do
        if [ "$mode" = full ]; then
            cd-paranoia -q -d "$cue" -w "$t" "P$t.wav" 2>/dev/null
        else
            # The span's end sector is included: 29 s + 74 frames reads 30 s.
            cd-paranoia -q -d "$cue" -w "${t}[0:0]-${t}[0:$((sample - 1)).74]" "P$t.raw.wav" 2>/dev/null
            sox "P$t.raw.wav" "P$t.wav" trim 0 "$sample" fade t 0 "$sample" "$fade"
            rm -f "P$t.raw.wav"
        fi
        lame "${lame_options[@]}" "P$t.wav" "P$t.mp3"
        rm -f "P$t.wav"
    done
    exit 0
fi

build=$(cd "${1:?usage: bench_disc.sh BUILD_DIR [MINUTES] [--read-alone]}" && pwd)
minutes=${2:-60}
read_alone=()
[ "${3:-}" = "--read-alone" ] && read_alone=(--read-alone)
awk -v m="$minutes" 'BEGIN { exit !(m >= 6) }' || { echo "bench_disc: MINUTES must be at least 6" >&2; exit 2; }
for tool in /usr/bin/time cd-paranoia lame sox "$build/bin/tonvale" "$build/bin/disc_bench" "$build/bin/make_disc_image"; do
    command -v "$tool" >/dev/null || { echo "bench_disc: $tool is missing" >&2; exit 2; }
done
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-disc-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run"
cue=$work/disc.cue
secs=$(awk -v m="$minutes" -v n="$tracks" 'BEGIN { s = m * 60 / n; for (i = 1; i <= n; i++) printf "%s%g", (i > 1 ? "," : ""), s }')
"$build/bin/make_disc_image" "$cue" "$secs" >/dev/null
# The batch mode reads its defaults from Tonvale.ini in the current folder.
cat >"$work/run/Tonvale.ini" <<INI
[Settings]
Prefix=T
Fade=$fade
Sample=$sample
Bitrate=$bitrate
Maxrate=$bitrate
FullTrack=0
VariableRate=0
KeepWAV=0
INI

# Runs a command under GNU time; sets `wall` (s) and `peak` (KiB, the
# largest process of the command's tree).
timed() {
    /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@"
    read -r wall peak <"$work/time.txt"
}
count_mp3() { find "$1" -name '*.mp3' | wc -l; }
expect_all() {
    local found
    found=$(count_mp3 "$1")
    [ "$found" -eq "$tracks" ] || { echo "bench_disc: $2 left $found of $tracks MP3 files" >&2; exit 1; }
}
# The value of `key` in disc_bench's output file.
value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
row() { printf "  %-40s %9.2f s %8s MiB%s\n" "$1" "$2" "$3" "${4:-}"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

run_tonvale() {  # NAME then options
    local out=$work/$1
    shift
    rm -rf "$out" && mkdir -p "$out"
    timed env -C "$work/run" "$build/bin/tonvale" --batch --device "$cue" --dir "$out" \
        --prefix T --bitrate "$bitrate" --max "$bitrate" "$@" >"$work/batch.log"
    expect_all "$out" "tonvale --batch"
    rm -rf "$out"
}
run_peer() {  # MODE
    local out=$work/peer-$1
    rm -rf "$out" && mkdir -p "$out"
    timed bash "$script" --peer "$1" "$cue" "$out"
    expect_all "$out" "the serial peer"
    rm -rf "$out"
}
run_floor() {  # NAME then disc_bench options
    local out=$work/$1
    shift
    "$build/bin/disc_bench" floor "$cue" "$out" "$@" >"$work/$(basename "$out").txt"
    rm -rf "$out"
}

printf "bench_disc: %d tracks, %g minutes, CBR %d; %s, %d cores, load %s\n" "$tracks" "$minutes" \
    "$bitrate" "$(date -u +%Y-%m-%d)" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
for mode in full samples; do
    if [ "$mode" = full ]; then
        echo "whole tracks"
        run_tonvale tonvale-full --full
        peer_name="serial peer: cd-paranoia, lame"
        floor_options=()
    else
        echo "$sample-second samples, $fade-second linear fade"
        run_tonvale tonvale-samples --sample "$sample" --fade "$fade"
        peer_name="serial peer: cd-paranoia, sox, lame"
        floor_options=(--sample "$sample" --fade "$fade")
    fi
    tv_wall=$wall tv_peak=$peak
    run_peer "$mode"
    peer_wall=$wall peer_peak=$peak
    run_floor "floor-$mode" "${floor_options[@]}"
    f=$work/floor-$mode.txt
    floor_wall=$(value "$f" floor)
    row "tonvale --batch" "$tv_wall" "$(mib "$tv_peak")"
    row "$peer_name" "$peer_wall" "$(mib "$peer_peak")" \
        "   tonvale/peer  $(ratio "$tv_wall" "$peer_wall") (target < 1)"
    row "floor: rip track 1 + encode all" "$floor_wall" "$(mib "$(value "$f" peak_kib)")" \
        "   tonvale/floor $(ratio "$tv_wall" "$floor_wall") (target <= 1.05)"
    [ "$mode" = full ] && encode_all=$(value "$f" encode_all) encode_last=$(value "$f" encode_last)
done

echo "simulated ${speed}x drive, whole tracks (the coordination in disc_bench)"
d=$work/drive.txt
"$build/bin/disc_bench" drive "$cue" "$work/drive" --speed "$speed" "${read_alone[@]}" >"$d"
expect_all "$work/drive" "the ${speed}x run"
drive_wall=$(value "$d" wall)
if [ ${#read_alone[@]} -gt 0 ]; then
    read_time=$(value "$d" read_alone) read_name="read alone (measured)"
else
    read_time=$(value "$d" read_nominal) read_name="read alone (the drive's pace)"
fi
target=$(awk -v r="$read_time" -v e="$encode_last" 'BEGIN { print r + e }')
serial=$(awk -v r="$read_time" -v e="$encode_all" 'BEGIN { print r + e }')
row "rip and encode, two workers" "$drive_wall" "$(mib "$(value "$d" peak_kib)")"
printf "  %-40s %9.2f s   wall/read   %s\n" "$read_name" "$read_time" "$(ratio "$drive_wall" "$read_time")"
printf "  %-40s %9.2f s   wall/this   %s (target <= 1.05)\n" "read + encode of the last track" \
    "$target" "$(ratio "$drive_wall" "$target")"
printf "  %-40s %9.2f s   wall/this   %s\n" "read + all encodes one after another" "$serial" \
    "$(ratio "$drive_wall" "$serial")"
printf "  %-40s %9.2f s   (drive busy %.2f s, %d messages)\n" "rip row span in the run" \
    "$(value "$d" rip_span)" "$(value "$d" read_busy)" "$(value "$d" messages)"
