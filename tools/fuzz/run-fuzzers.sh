#!/usr/bin/env bash
# Runs the fuzz targets of a TONVALE_FUZZ build: first every committed input
# (the regressions, then the seeds) once through each target, which must all
# pass, then each target fuzzed for SECONDS from a fresh copy of its inputs.
# Any crash, leak, hang (10 s), memory blow-up (2 GB) or failed check fails the
# run; the input that caused it is kept under BUILD_DIR/fuzz-findings/ and its
# path and bytes are printed. Nothing is written into the source tree.
#
#   tools/fuzz/run-fuzzers.sh BUILD_DIR SECONDS [TARGET...]
#
# TARGET is a parser's name (cue_sheet, toc_sheet, ...); all by default.
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS [TARGET...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
shift 2
inputs=$build/fuzz-inputs
findings=$build/fuzz-findings

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for program in "$build"/bin/fuzz_*; do
        name=${program##*/fuzz_}
        case $name in *_replay | unhex) continue ;; esac
        [ -x "$program" ] && targets+=("$name")
    done
fi
if [ ${#targets[@]} -eq 0 ]; then
    echo "no fuzz targets in $build/bin: configure with -DTONVALE_FUZZ=ON and build" >&2
    exit 2
fi

# The longest input worth trying per target: a sheet or settings file of a
# few dozen lines, a response of a few blocks, a template with a dozen tracks,
# a MusicBrainz answer of a few releases.
max_len() {
    case $1 in
        accuraterip_response) echo 2048 ;;
        musicbrainz_answer) echo 8192 ;;
        track_names) echo 1024 ;;
        *) echo 4096 ;;
    esac
}

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-fuzzers.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The targets' own scratch folders go here too, so a crash leaves none behind.
export TMPDIR=$work
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
common=(-timeout=10 -rss_limit_mb=2048)

show_input() {
    local file=$1
    echo "---- reproducer: $file ($(stat -c %s "$file") bytes)"
    echo "---- as escaped text:"
    head -c 4096 "$file" | od -An -c
    echo "---- as hex:"
    head -c 4096 "$file" | od -An -tx1
}

failed=()
for name in "${targets[@]}"; do
    program=$build/bin/fuzz_$name
    if [ ! -x "$program" ]; then
        echo "no fuzz target $program" >&2
        failed+=("$name (missing)")
        continue
    fi
    mkdir -p "$findings/$name"

    # The committed inputs, each run once.
    committed=()
    for kind in regressions corpus; do
        if [ -d "$inputs/$kind/$name" ]; then
            while IFS= read -r -d '' file; do committed+=("$file"); done \
                < <(find "$inputs/$kind/$name" -type f -print0 | sort -z)
        fi
    done
    echo "==== $name: replaying ${#committed[@]} committed inputs"
    replay_failed=0
    for file in "${committed[@]}"; do
        if ! "$program" "${common[@]}" "$file" > "$work/replay.log" 2>&1; then
            cat "$work/replay.log"
            show_input "$file"
            replay_failed=1
        fi
    done
    if [ $replay_failed -ne 0 ]; then
        failed+=("$name (committed inputs)")
        continue
    fi

    # Fuzzing from a fresh copy of the inputs; what it adds stays in $work.
    corpus=$work/corpus/$name
    mkdir -p "$corpus"
    for file in "${committed[@]}"; do cp "$file" "$corpus/"; done
    echo "==== $name: fuzzing for $seconds seconds"
    touch "$work/started"
    status=0
    "$program" "${common[@]}" -max_len="$(max_len "$name")" -max_total_time="$seconds" \
        -artifact_prefix="$findings/$name/" -print_final_stats=1 "$corpus" \
        > "$work/fuzz.log" 2>&1 || status=$?
    tail -n 60 "$work/fuzz.log"
    # A slow input alone is no failure; crashes, leaks, hangs and OOMs are.
    mapfile -t new < <(find "$findings/$name" -type f ! -name 'slow-unit-*' \
        -newer "$work/started" | sort)
    if [ $status -ne 0 ] || [ ${#new[@]} -ne 0 ]; then
        echo "==== $name: FAILED (exit status $status)"
        for file in "${new[@]}"; do show_input "$file"; done
        failed+=("$name")
    else
        echo "==== $name: no findings"
    fi
done

if [ ${#failed[@]} -ne 0 ]; then
    echo "fuzzing failed: ${failed[*]}" >&2
    exit 1
fi
echo "fuzzing passed: ${targets[*]}"
