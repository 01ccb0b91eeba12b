#!/usr/bin/env bash
# Where a core sits idle while work waits: every figure is a ratio within
# one run, the commands of a group taking turns round after round (each
# round starts one command later), a ratio per round and the median of them.
# On a generated 12-track disc of unequal tracks (the longest last, as on
# many albums), with two encoders (--jobs 2):
#   - previews (30-second samples): the auto sample start, levelling to
#     -16 LUFS, the sampler reel, and all three, each against plain samples;
#   - whole tracks: ReplayGain (--loudness with --full) against none, and
#     tonvale against the two-encoder floor (every track ripped first, then
#     two threads of the encoder library each taking the longest track
#     still waiting: disc_bench floor --jobs 2);
#   - a one-track disc of a third of the minutes: --jobs 2 against --jobs 1;
#   - the disc through the Coordinator with reads slowed to a simulated 8x
#     drive (disc_bench drive): how long the run goes on after its last read.
# Every tonvale run passes --no-lookup.
# Usage: tools/bench/bench_idle.sh BUILD_DIR [MINUTES [ROUNDS [DRIVE_MINUTES]]]
#   MINUTES at least 12, so that the shortest track outlasts a sample
#   (default 60); ROUNDS at least 1 (default 3); DRIVE_MINUTES the disc of
#   the simulated drive, whose run takes 7.5 seconds a minute (default
#   MINUTES; 0 leaves the drive out).
set -euo pipefail

usage="usage: bench_idle.sh BUILD_DIR [MINUTES [ROUNDS [DRIVE_MINUTES]]]"
build=$(cd "${1:?$usage}" && pwd)
minutes=${2:-60}
rounds=${3:-3}
drive_minutes=${4:-$minutes}
awk -v m="$minutes" 'BEGIN { exit !(m >= 12) }' || { echo "bench_idle: MINUTES must be at least 12" >&2; exit 2; }
[ "$rounds" -ge 1 ] || { echo "$usage" >&2; exit 2; }
awk -v m="$drive_minutes" 'BEGIN { exit !(m >= 0) }' || { echo "$usage" >&2; exit 2; }
for tool in /usr/bin/time "$build/bin/tonvale" "$build/bin/disc_bench" "$build/bin/make_disc_image"; do
    command -v "$tool" >/dev/null || { echo "bench_idle: $tool is missing" >&2; exit 2; }
done

bitrate=128
sample=30
fade=5
speed=8
jobs=2
# The tracks' shares of the disc, in minutes of a 60-minute disc: unequal,
# so that the order of the encodes matters, and the longest last.
shares=(3 4 5 6 2.5 7 3.5 4.5 5.5 3 4 12)
tracks=${#shares[@]}

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-idle-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/run"

# make_disc MINUTES CUE: the disc's tracks in their shares of MINUTES.
make_disc() {
    local secs
    secs=$(printf '%s\n' "${shares[@]}" | awk -v m="$1" '{ printf "%s%g", (NR > 1 ? "," : ""), $1 * m }')
    "$build/bin/make_disc_image" "$2" "$secs" >/dev/null
}
cue=$work/disc.cue
make_disc "$minutes" "$cue"
long_minutes=$(awk -v m="$minutes" 'BEGIN { printf "%.1f", m / 3 }')
long_cue=$work/long.cue
"$build/bin/make_disc_image" "$long_cue" "$(awk -v m="$long_minutes" 'BEGIN { print m * 60 }')" >/dev/null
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

# Runs a command under GNU time; sets `wall` (s).
timed() {
    /usr/bin/time -f "%e" -o "$work/time.txt" "$@"
    read -r wall <"$work/time.txt"
}
expect_mp3() {  # DIR COUNT WHAT
    local found
    found=$(find "$1" -name '*.mp3' | wc -l)
    [ "$found" -eq "$2" ] || { echo "bench_idle: $3 left $found of $2 MP3 files" >&2; exit 1; }
}
# The value of `key` in disc_bench's output file.
value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.3f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# tonvale CUE TRACKS OPTIONS...: one batch run into a fresh folder, timed.
tonvale() {
    local disc=$1 expected=$2 out=$work/out
    shift 2
    rm -rf "$out" && mkdir -p "$out"
    timed env -C "$work/run" "$build/bin/tonvale" --batch --no-lookup --device "$disc" --dir "$out" \
        --prefix T --bitrate "$bitrate" --max "$bitrate" --no-log "$@" >"$work/batch.log"
    expect_mp3 "$out" "$expected" "tonvale --batch $*"
    rm -rf "$out"
}
floor() {  # the two-encoder floor of whole tracks; its time excludes ripping tracks 2..n
    rm -rf "$work/out"
    "$build/bin/disc_bench" floor "$cue" "$work/out" --jobs "$jobs" --bitrate "$bitrate" >"$work/floor.txt"
    wall=$(value "$work/floor.txt" floor)
    value "$work/floor.txt" rip_all >>"$work/floor-rip_all"
    rm -rf "$work/out"
}

samples=(--sample "$sample" --fade "$fade" --jobs "$jobs")
run_one() {  # NAME: one command; its wall goes to $work/NAME.wall, a line a round
    case $1 in
        plain) tonvale "$cue" "$tracks" "${samples[@]}" ;;
        auto) tonvale "$cue" "$tracks" "${samples[@]}" --sample-start auto ;;
        level) tonvale "$cue" "$tracks" "${samples[@]}" --loudness -16 ;;
        reel) tonvale "$cue" $((tracks + 1)) "${samples[@]}" --reel ;;
        all) tonvale "$cue" $((tracks + 1)) "${samples[@]}" --sample-start auto --loudness -16 --reel ;;
        whole) tonvale "$cue" "$tracks" --full --jobs "$jobs" ;;
        gain) tonvale "$cue" "$tracks" --full --jobs "$jobs" --loudness -16 ;;
        floor) floor ;;
        jobs1) tonvale "$long_cue" 1 --full --jobs 1 ;;
        jobs2) tonvale "$long_cue" 1 --full --jobs 2 ;;
    esac
    echo "$wall" >>"$work/$1.wall"
}
group() {  # NAME...: the commands take turns, ROUNDS rounds
    local names=("$@") r i
    for ((r = 0; r < rounds; r++)); do
        for ((i = 0; i < ${#names[@]}; i++)); do
            run_one "${names[$(((i + r) % ${#names[@]}))]}"
        done
    done
}
# figure LABEL NAME BASE GOAL: NAME's time over BASE's, round by round, and
# the median of those ratios.
figure() {
    local each
    each=$(paste "$work/$2.wall" "$work/$3.wall" | awk '{ printf "%s%.3f", (NR > 1 ? " " : ""), $1 / $2 }')
    printf "  %-34s %6.2fx (goal %s)   %5.2f s / %5.2f s; each round %s\n" "$1" \
        "$(tr ' ' '\n' <<<"$each" | median)" "$4" "$(median <"$work/$2.wall")" \
        "$(median <"$work/$3.wall")" "$each"
}

printf "bench_idle: %d tracks of %.1f to %.1f minutes, %g in all, CBR %d, --jobs %d, %d round(s) taking turns; %s, %d cores, load %s\n" \
    "$tracks" "$(awk -v m="$minutes" 'BEGIN { print 2.5 * m / 60 }')" \
    "$(awk -v m="$minutes" 'BEGIN { print 12 * m / 60 }')" "$minutes" "$bitrate" "$jobs" "$rounds" \
    "$(date -u +%Y-%m-%d)" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"

group plain auto level reel all
echo "$sample-second samples, $fade-second fade, each against plain samples (median of the rounds' ratios; median times)"
figure "auto start" auto plain "<= 1.10"
figure "levelled to -16 LUFS" level plain "<= 1.10"
figure "sampler reel" reel plain "<= 1.25"
figure "all three" all plain "<= 1.40"

group whole gain floor
echo "whole tracks"
figure "ReplayGain (--loudness -16)" gain whole "<= 1.10"
figure "tonvale / two-encoder floor" whole floor "<= 1.05"
printf "  %-34s %6.2f s (not in the floor: every track ripped before the encodes)\n" "floor's rip of all tracks" \
    "$(median <"$work/floor-rip_all")"

group jobs1 jobs2
echo "one track of $long_minutes minutes, whole"
figure "--jobs 2 / --jobs 1" jobs2 jobs1 "about 0.5"

if awk -v m="$drive_minutes" 'BEGIN { exit !(m > 0) }'; then
    drive_cue=$cue
    if [ "$drive_minutes" != "$minutes" ]; then
        drive_cue=$work/drive.cue
        make_disc "$drive_minutes" "$drive_cue"
    fi
    d=$work/drive.txt
    "$build/bin/disc_bench" drive "$drive_cue" "$work/drive" --speed "$speed" --jobs "$jobs" >"$d"
    expect_mp3 "$work/drive" "$tracks" "the ${speed}x run"
    rm -rf "$work/drive"
    echo "simulated ${speed}x drive, $drive_minutes minutes, whole tracks, $jobs encoders (the Coordinator in disc_bench)"
    printf "  %-34s %6.2f%% (goal <= 1%%)   %.2f s of %.2f s; last read ended at %.2f s\n" \
        "after the last read" "$(value "$d" tail_percent)" "$(value "$d" tail)" "$(value "$d" wall)" \
        "$(value "$d" last_read_end)"
fi
