#!/usr/bin/env bash
# Secure reads against the drive stand-in: an unreadable stretch costs no
# more failed READ CDs than cd-paranoia spends on the same drive, and
# --max-retries sets what it costs; the audio around it is exact. SIGTERM
# inside a slow bad stretch ends the run before the next read or two, plain
# or secure, and leaves no file of the cancelled track.
#
#   secure.sh TONVALE MAKE_DISC_IMAGE LIBDRIVE_STANDIN
source "$(dirname "$0")/drive_support.sh"

# Track 1 is 750 frames; 300 of them (LSN 200-499) never read.
drive_disc disc 10,4
bad=200-499
failed_reads() { grep -c ' fail$' reads; }

# Track 1 of the disc, but for its frames 200-499, equals out/p1.wav's.
exact_around_stretch() {
    track_audio disc.cue 1 want.raw
    wav_audio out/p1.wav have.raw || {
        fail "out/p1.wav cannot be read"
        return
    }
    [[ $(stat -c %s have.raw) == $(stat -c %s want.raw) ]] || fail "track 1 has another length"
    cmp -s -n $((200 * 2352)) want.raw have.raw || fail "track 1 differs before the stretch"
    cmp -s -i $((500 * 2352)) want.raw have.raw || fail "track 1 differs after the stretch"
}

# ---------------------------------------------------------------------------
begin "cd-paranoia over 300 bad frames, the reference"
paranoia_on_drive STANDIN_CUE=disc.cue STANDIN_BAD_FRAMES=$bad STANDIN_LOG=reads -- \
    -d /dev/sr0 -w 1 ref.wav
reference=$(failed_reads)
echo "  cd-paranoia: $reference failed reads"
((reference >= 300)) || fail "cd-paranoia failed only $reference reads over 300 bad frames"

declare -A cost
for retries in default 8 2 0; do
    begin "a secure rip over 300 bad frames, max retries $retries"
    option=()
    [[ $retries != default ]] && option=(--max-retries "$retries")
    on_drive STANDIN_CUE=disc.cue STANDIN_BAD_FRAMES=$bad STANDIN_LOG=reads -- \
        --dir out --full --keep-wav --secure "${option[@]}"
    expect_status 1
    expect_said "track 1: written with 1 unreadable stretch, silence or unverified audio in its place: 0:02.666 (frame 200, 300 frames)"
    expect_files out p1.mp3 p1.wav p2.mp3 p2.wav
    exact_around_stretch
    same_audio out/p2.wav disc.cue 2
    cost[$retries]=$(failed_reads)
    echo "  tonvale: ${cost[$retries]} failed reads"
    ((cost[$retries] <= reference)) ||
        fail "${cost[$retries]} failed reads, cd-paranoia needs $reference"
    if [[ $retries != default ]]; then
        # Each failed read counts against one frame; finding where a
        # stretch starts may take a few more.
        most=$((300 * (retries + 1) + 300 / 2))
        ((cost[$retries] <= most)) || fail "${cost[$retries]} failed reads, more than $most"
    fi
done
[[ ${cost[default]} == "${cost[8]}" ]] || fail "the default is not 8 retries"
((cost[0] < cost[2] && cost[2] < cost[8])) ||
    fail "--max-retries does not change the cost: 0: ${cost[0]}, 2: ${cost[2]}, 8: ${cost[8]}"

# Frames that fail their first 3 reads: read in the end with 3 retries, some
# given up with 1.
for case in "3 0" "1 1"; do
    read -r retries stretches <<<"$case"
    begin "frames that read at their fourth attempt, max retries $retries"
    on_drive STANDIN_CUE=disc.cue STANDIN_BAD_FRAMES=300-309 STANDIN_BAD_READS=3 \
        STANDIN_LOG=reads -- --dir out --full --keep-wav --secure --max-retries "$retries"
    if ((stretches == 0)); then
        expect_status 0
        same_audio out/p1.wav disc.cue 1
    else
        # Reads that failed over several of them counted against one.
        expect_status 1
        expect_said "track 1: written with"
    fi
done

# ---------------------------------------------------------------------------
# SIGTERM while the drive takes 20 ms over each failed read: the run ends
# within a few reads and a second, exit 130, nothing left.
for mode in --secure --no-secure; do
    begin "SIGTERM inside a bad stretch ($mode)"
    env LD_PRELOAD="$standin" STANDIN_CUE=disc.cue STANDIN_BAD_FRAMES=$bad \
        STANDIN_FAIL_DELAY_MS=20 STANDIN_LOG=reads \
        "$tonvale" --batch --no-lookup --prefix p --no-log --no-playlist --dir out --full "$mode" \
        >log 2>err &
    pid=$!
    for ((i = 0; i < 1000; i++)); do
        [[ -f reads ]] && (($(failed_reads) >= 10)) && break
        sleep 0.01
    done
    (($(failed_reads) >= 10)) || fail "the stretch was never reached"
    at_signal=$(wc -l <reads)
    signalled=$(date +%s%N)
    kill -TERM "$pid"
    wait "$pid"
    status=$?
    took=$((($(date +%s%N) - signalled) / 1000000))
    after=$(($(wc -l <reads) - at_signal))
    echo "  $after more reads, ${took} ms"
    expect_status 130
    # A read or two under a plain build; a sanitizer build and a busy machine
    # take a few more, far from the hundreds a stop after the chunk would cost.
    ((after <= 10)) || fail "$after READ CDs after SIGTERM"
    ((took < 1000)) || fail "the run took ${took} ms to end after SIGTERM"
    expect_files out
done

finish
