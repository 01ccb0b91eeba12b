#!/usr/bin/env bash
# Several encoders through the real program, cheap enough to run in the
# ThreadSanitizer build too (where any race found fails the run): a whole
# disc with three encoders, and an interrupted one with two.
#
#   batch_jobs.sh TONVALE MAKE_DISC_IMAGE
set -uo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: batch_jobs.sh TONVALE MAKE_DISC_IMAGE" >&2
    exit 2
fi
tonvale=$(realpath "$1")
make_disc=$(realpath "$2")
work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-jobs.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
export TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}"

failures=0
fail() {
    echo "  FAILED: $*" >&2
    failures=$((failures + 1))
}

"$make_disc" short.cue 2,1,2,1,2,1 >/dev/null || fail "cannot make the short disc"
"$make_disc" long.cue 20,20,20,20 >/dev/null || fail "cannot make the long disc"

echo "case: six tracks, three encoders"
timeout 300 "$tonvale" --batch --no-lookup --device short.cue --dir out --prefix t --full --jobs 3 >log 2>err
status=$?
[[ $status -eq 0 ]] || fail "exit status $status: $(cat err)"
found=$(cd out && ls)
want=$(printf 't%s.mp3\n' 1 2 3 4 5 6; echo t.log; echo t.m3u8)
[[ $(sort <<<"$found") == $(sort <<<"$want") ]] || fail "files: $found"

echo "case: interrupted while two encoders work"
"$tonvale" --batch --no-lookup --device long.cue --dir cut --prefix t --full --jobs 2 --no-log --no-playlist >log 2>err &
pid=$!
for _ in $(seq 600); do
    grep -q "encoding tracks 1, 2" log 2>/dev/null && break
    sleep 0.05
done
grep -q "encoding tracks 1, 2" log || fail "never saw both encoders: $(cat log)"
kill -INT "$pid"
wait "$pid"
status=$?
[[ $status -eq 130 ]] || fail "exit status $status after SIGINT: $(cat err)"
partial=$(find cut -name '*.part')
[[ -z $partial ]] || fail "partial files left: $partial"
for n in 1 2 3 4; do
    if [[ -e cut/t$n.mp3 && -e cut/t$n.wav ]]; then
        fail "track $n left as both MP3 and WAV"
    fi
done

if ((failures > 0)); then
    echo "batch_jobs: $failures check(s) failed" >&2
    exit 1
fi
echo "batch_jobs: all passed"
