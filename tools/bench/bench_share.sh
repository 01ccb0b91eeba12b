#!/usr/bin/env bash
# The workers' share of a busy machine, and how the window's thread fares
# beside them. On a generated 3-track disc (10 seconds a track unless told
# otherwise), whole tracks at CBR 128:
#   - the coordination as the window drives it (disc_bench ui), with one busy
#     loop per core at the program's priority beside it, its workers 19 steps
#     nicer (as they used to run), 10 (the window's now) and 0; then without
#     the loops but with two encoders, where the workers fill the cores
#     themselves. It prints the wall time, the workers' processor time, and
#     how late the coordination's thread woke for a 10 ms timer (median, 99th
#     percentile, worst): the window's responsiveness;
#   - tonvale --batch beside the busy loops, its workers at the program's
#     priority (the batch mode's default now) and with --nice 19.
# Usage: tools/bench/bench_share.sh BUILD_DIR [SECONDS_PER_TRACK]
set -euo pipefail

build=$(cd "${1:?usage: bench_share.sh BUILD_DIR [SECONDS_PER_TRACK]}" && pwd)
seconds=${2:-10}
for tool in /usr/bin/time "$build/bin/tonvale" "$build/bin/disc_bench" "$build/bin/make_disc_image"; do
    command -v "$tool" >/dev/null || { echo "bench_share: $tool is missing" >&2; exit 2; }
done
work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-share-bench.XXXXXX")
loops=()
stop_loops() {
    for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
    loops=()
}
trap 'stop_loops; rm -rf "$work"' EXIT
start_loops() {
    for ((i = 0; i < $(nproc); i++)); do
        bash -c 'while :; do :; done' &
        loops+=($!)
    done
}
cue=$work/disc.cue
"$build/bin/make_disc_image" "$cue" "$seconds,$seconds,$seconds" >/dev/null
value() { awk -v k="$2" '$1 == k { print $2 }' "$1"; }

ui() {  # NAME JOBS NICE
    local out=$work/out
    rm -rf "$out"
    timeout 600 "$build/bin/disc_bench" ui "$cue" "$out" --jobs "$2" --nice "$3" >"$work/ui.txt"
    printf "  %-38s %3d %9.2f s %8.2f s   %6.2f %7.2f %7.2f\n" "$1" "${#loops[@]}" \
        "$(value "$work/ui.txt" wall)" "$(value "$work/ui.txt" workers_cpu)" \
        "$(value "$work/ui.txt" late_median_ms)" "$(value "$work/ui.txt" late_p99_ms)" \
        "$(value "$work/ui.txt" late_max_ms)"
}
batch() {  # NAME OPTIONS...
    local name=$1
    shift
    rm -rf "$work/out"
    /usr/bin/time -f "%e %U %S" -o "$work/time.txt" timeout 600 "$build/bin/tonvale" --batch --no-lookup \
        --device "$cue" --dir "$work/out" --full --bitrate 128 --no-log "$@" >/dev/null
    read -r wall user system <"$work/time.txt"
    printf "  %-38s %3d %9.2f s %8.2f s\n" "$name" "${#loops[@]}" "$wall" \
        "$(awk -v u="$user" -v s="$system" 'BEGIN { print u + s }')"
}

printf "bench_share: 3 tracks of %g s, whole at CBR 128; %s, %d cores, load %s\n" "$seconds" \
    "$(date -u +%Y-%m-%d)" "$(nproc)" "$(cut -d' ' -f1-3 /proc/loadavg)"
echo "                                       busy       wall   workers' CPU   its thread late (ms)"
echo "                                      loops                           median     p99   worst"
start_loops
ui "window, 1 encoder, workers +19" 1 19
ui "window, 1 encoder, workers +10" 1 10
ui "window, 1 encoder, workers +0" 1 0
stop_loops
ui "window, 2 encoders, workers +10" 2 10
ui "window, 2 encoders, workers +0" 2 0
echo "                                                              processor time"
start_loops
batch "batch, workers at the program's nice" --jobs 1
batch "batch, --nice 19" --jobs 1 --nice 19
stop_loops
