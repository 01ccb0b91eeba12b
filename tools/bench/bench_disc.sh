#!/usr/bin/env bash
# Whole-disc benchmark against peers. Generates a 12-track disc image (60
# minutes unless told otherwise) and times on it, in the same run, round
# after round with the commands taking turns (each round starts one command
# later), the minimum and the median of each:
#   - tonvale --batch with one encoder and with two, whole tracks at CBR 128
#     and 30-second samples with a 5-second fade;
#   - the floor of one encoder: the first track ripped, then every track
#     encoded one after another through the encoder library (disc_bench);
#   - the serial peer a Linux user would script: cd-paranoia reads each
#     track from the same image, then lame encodes it, track after track (for
#     samples, sox cuts 30 seconds with a 5-second linear fade before lame);
#   - the parallel peer: the same tools with two encodes at once (whole
#     tracks: every track read, then two lame processes at a time; samples:
#     two tracks at a time, each read, cut and encoded);
#   - the same disc through the Coordinator with reads slowed to a simulated
#     8x drive (disc_bench), next to the read time and read + encodes;
#   - the peak memory with two encoders, and on a 99-track disc.
# lame runs with our encoder library's settings: -q 3 (libmp3lame's default
# quality, which the library keeps), no ReplayGain analysis (the library does
# none), joint stereo, no bit reservoir, the copyright bit, and the output at
# the input's 44.1 kHz (the library never resamples).
# Usage: tools/bench/bench_disc.sh BUILD_DIR [MINUTES [ROUNDS [DRIVE_ROUNDS]]] [--read-alone]
#   MINUTES at least 6 (30-second samples); ROUNDS at least 3 (default 3);
#   DRIVE_ROUNDS for the simulated drive, whose run takes MINUTES * 7.5
#   seconds (default 1); --read-alone also times the slowed reads without
#   encoding instead of taking the drive's nominal pace.
set -euo pipefail

tracks=12
bitrate=128
sample=30
fade=5
speed=8
lame_options=(--quiet -q 3 --noreplaygain --cbr -b "$bitrate" -m j --resample 44.1 -c --nores)

# One track of a peer: bench_disc.sh --peer-track MODE CUE DIR TRACK
peer_track() {
    local mode=$1 cue=$2 t=$4
    cd "$3"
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
}
if [ "${1:-}" = "--peer-track" ]; then
    peer_track "$2" "$3" "$4" "$5"
    exit 0
fi
# The serial peer, one track after another: bench_disc.sh --peer MODE CUE DIR
if [ "${1:-}" = "--peer" ]; then
    for ((t = 1; t <= tracks; t++)); do
        (peer_track "$2" "$3" "$4" "$t")
    done
    exit 0
fi
# The parallel peer, two encodes at once: bench_disc.sh --parallel-peer MODE CUE DIR
if [ "${1:-}" = "--parallel-peer" ]; then
    mode=$2 cue=$3 dir=$4
    if [ "$mode" = full ]; then
        cd "$dir"
        for ((t = 1; t <= tracks; t++)); do
            cd-paranoia -q -d "$cue" -w "$t" "P$t.wav" 2>/dev/null
        done
        seq "$tracks" | xargs -P 2 -I{} sh -c 'lame "$@" P{}.wav P{}.mp3 && rm -f P{}.wav' lame \
            "${lame_options[@]}"
    else
        seq "$tracks" | xargs -P 2 -I{} bash "$0" --peer-track "$mode" "$cue" "$dir" {}
    fi
    exit 0
fi

read_alone=()
positional=()
for arg in "$@"; do
    if [ "$arg" = "--read-alone" ]; then
        read_alone=(--read-alone)
    else
        positional+=("$arg")
    fi
done
usage="usage: bench_disc.sh BUILD_DIR [MINUTES [ROUNDS [DRIVE_ROUNDS]]] [--read-alone]"
build=$(cd "${positional[0]:?$usage}" && pwd)
minutes=${positional[1]:-60}
rounds=${positional[2]:-3}
drive_rounds=${positional[3]:-1}
awk -v m="$minutes" 'BEGIN { exit !(m >= 6) }' || { echo "bench_disc: MINUTES must be at least 6" >&2; exit 2; }
[ "$rounds" -ge 3 ] || { echo "bench_disc: ROUNDS must be at least 3" >&2; exit 2; }
[ "$drive_rounds" -ge 0 ] || { echo "$usage" >&2; exit 2; }
for tool in /usr/bin/time cd-paranoia lame sox xargs "$build/bin/tonvale" "$build/bin/disc_bench" "$build/bin/make_disc_image"; do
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
Lookup=0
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
    [ "$found" -eq "$2" ] || { echo "bench_disc: $3 left $found of $2 MP3 files" >&2; exit 1; }
}
# The value of `key` in disc_bench's output file.
value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
# min and median of the numbers in a file, one a line
stats() { sort -g "$1" | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s %s\n", v[1], m }'; }
largest() { sort -g "$1" | tail -1; }

# Each command of a mode is one function; its walls go to $work/MODE-NAME.wall,
# its peaks to .peak.
run_tonvale() {  # MODE NAME JOBS
    local out=$work/out
    local options=(--full)
    [ "$1" = samples ] && options=(--sample "$sample" --fade "$fade")
    rm -rf "$out" && mkdir -p "$out"
    timed env -C "$work/run" "$build/bin/tonvale" --batch --no-lookup --device "$cue" --dir "$out" \
        --prefix T --bitrate "$bitrate" --max "$bitrate" --no-log --jobs "$3" "${options[@]}" \
        >"$work/batch.log"
    expect_all "$out" "$tracks" "tonvale --batch --jobs $3"
    rm -rf "$out"
}
run_peer() {  # MODE NAME KIND (--peer or --parallel-peer)
    local out=$work/out
    rm -rf "$out" && mkdir -p "$out"
    timed bash "$script" "$3" "$1" "$cue" "$out"
    expect_all "$out" "$tracks" "the peer ($3)"
    rm -rf "$out"
}
run_floor() {  # MODE NAME
    local out=$work/out options=()
    [ "$1" = samples ] && options=(--sample "$sample" --fade "$fade")
    rm -rf "$out"
    "$build/bin/disc_bench" floor "$cue" "$out" "${options[@]}" >"$work/floor.txt"
    wall=$(value "$work/floor.txt" floor) peak=$(value "$work/floor.txt" peak_kib)
    value "$work/floor.txt" encode_last >>"$work/$1-encode_last"
    value "$work/floor.txt" encode_all >>"$work/$1-encode_all"
    rm -rf "$out"
}

names=(jobs1 jobs2 floor serial parallel)
declare -A label=(
    [jobs1]="tonvale --batch --jobs 1"
    [jobs2]="tonvale --batch --jobs 2"
    [floor]="floor: rip track 1 + encode all"
    [serial]="serial peer"
    [parallel]="parallel peer, 2 encodes at once"
)
run_one() {  # MODE NAME
    case $2 in
        jobs1) run_tonvale "$1" "$2" 1 ;;
        jobs2) run_tonvale "$1" "$2" 2 ;;
        floor) run_floor "$1" "$2" ;;
        serial) run_peer "$1" "$2" --peer ;;
        parallel) run_peer "$1" "$2" --parallel-peer ;;
    esac
    echo "$wall" >>"$work/$1-$2.wall"
    echo "$peak" >>"$work/$1-$2.peak"
}

printf "bench_disc: %d tracks, %g minutes, CBR %d, %d rounds taking turns; %s, %d cores, load %s\n" \
    "$tracks" "$minutes" "$bitrate" "$rounds" "$(date -u +%Y-%m-%d)" "$(nproc)" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
for mode in full samples; do
    for ((r = 0; r < rounds; r++)); do
        for ((i = 0; i < ${#names[@]}; i++)); do
            run_one "$mode" "${names[$(((i + r) % ${#names[@]}))]}"
        done
    done
    if [ "$mode" = full ]; then
        echo "whole tracks                                       min     median   peak MiB"
    else
        echo "$sample-second samples, $fade-second linear fade                 min     median   peak MiB"
    fi
    declare -A low=() mid=()
    for name in "${names[@]}"; do
        read -r low[$name] mid[$name] < <(stats "$work/$mode-$name.wall")
        printf "  %-44s %8.2f s %8.2f s %8s\n" "${label[$name]}" "${low[$name]}" "${mid[$name]}" \
            "$(mib "$(largest "$work/$mode-$name.peak")")"
    done
    compare() {  # NAME OTHER TARGET
        printf "  %-44s %8s   %8s   %s\n" "${label[$1]%%,*} / ${2}" "$(ratio "${low[$1]}" "${low[$3]}")" \
            "$(ratio "${mid[$1]}" "${mid[$3]}")" "$4"
    }
    compare jobs1 "floor" floor "(target <= 1.05)"
    compare jobs2 "floor" floor "(target <= 0.55 on 2 cores)"
    compare jobs2 "parallel peer" parallel "(target < 1)"
    compare jobs1 "serial peer" serial "(target < 1)"
    if [ "$mode" = full ]; then
        encode_last=$(stats "$work/full-encode_last" | cut -d' ' -f1)
        encode_all=$(stats "$work/full-encode_all" | cut -d' ' -f1)
        jobs2_peak=$(largest "$work/full-jobs2.peak")
    fi
done

if [ "$drive_rounds" -gt 0 ]; then
    echo "simulated ${speed}x drive, whole tracks, one encoder per core (the coordination in disc_bench)"
    : >"$work/drive.wall"
    for ((r = 0; r < drive_rounds; r++)); do
        d=$work/drive.txt
        "$build/bin/disc_bench" drive "$cue" "$work/drive" --speed "$speed" "${read_alone[@]}" >"$d"
        expect_all "$work/drive" "$tracks" "the ${speed}x run"
        rm -rf "$work/drive"
        value "$d" wall >>"$work/drive.wall"
    done
    read -r drive_low drive_mid < <(stats "$work/drive.wall")
    if [ ${#read_alone[@]} -gt 0 ]; then
        read_time=$(value "$d" read_alone) read_name="read alone (measured)"
    else
        read_time=$(value "$d" read_nominal) read_name="read alone (the drive's pace)"
    fi
    target=$(awk -v r="$read_time" -v e="$encode_last" 'BEGIN { print r + e }')
    serial=$(awk -v r="$read_time" -v e="$encode_all" 'BEGIN { print r + e }')
    printf "  %-44s %8.2f s %8.2f s %8s\n" "rip and encode ($drive_rounds round(s))" "$drive_low" \
        "$drive_mid" "$(mib "$(value "$d" peak_kib)")"
    printf "  %-44s %8.2f s   wall/read   %s\n" "$read_name" "$read_time" "$(ratio "$drive_low" "$read_time")"
    printf "  %-44s %8.2f s   wall/this   %s (target <= 1.05)\n" "read + encode of the last track" \
        "$target" "$(ratio "$drive_low" "$target")"
    printf "  %-44s %8.2f s   wall/this   %s\n" "read + all encodes one after another" "$serial" \
        "$(ratio "$drive_low" "$serial")"
    printf "  %-44s %8.2f s   (drive busy %.2f s, %d messages)\n" "rip row span in the last run" \
        "$(value "$d" rip_span)" "$(value "$d" read_busy)" "$(value "$d" messages)"
fi

echo "peak memory (resident, the largest process)"
printf "  %-44s %8s MiB\n" "tonvale --batch --jobs 2, whole tracks" "$(mib "$jobs2_peak")"
many=$work/many.cue
"$build/bin/make_disc_image" "$many" "$(seq 99 | awk '{ printf "%s5", (NR > 1 ? "," : "") }')" >/dev/null
rm -rf "$work/out" && mkdir -p "$work/out"
timed env -C "$work/run" "$build/bin/tonvale" --batch --no-lookup --device "$many" --dir "$work/out" --prefix T \
    --full --jobs 2 --no-log >"$work/batch.log"
expect_all "$work/out" 99 "the 99-track run"
printf "  %-44s %8s MiB  (%.2f s)\n" "tonvale --batch --jobs 2, 99 tracks of 5 s" "$(mib "$peak")" "$wall"
