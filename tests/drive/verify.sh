#!/usr/bin/env bash
# Test-and-copy (--verify) against a CD drive (the stand-in, preloaded): a
# clean disc is read twice, every track verified and exact; frames that read
# back differently every time, without any error, make their track "reads
# differ" (exit 1), plain or secure, with a read offset too, where without
# --verify the same rip passes as whole.
#
#   verify.sh TONVALE MAKE_DISC_IMAGE LIBDRIVE_STANDIN
source "$(dirname "$0")/drive_support.sh"

# Track 1 is frames 0-224, track 2 225-374, track 3 375-524.
drive_disc disc 3,2,2

expect_log() {
    grep -qF -- "$1" out/p.log || fail "the log lacks \"$1\"; it says: $(cat out/p.log 2>/dev/null)"
}

# ---------------------------------------------------------------------------
for mode in --no-secure --secure; do
    begin "a clean disc: every track verified, exact ($mode)"
    on_drive STANDIN_CUE=disc.cue STANDIN_LOG=reads -- --dir out --full --keep-wav --log \
        --verify "$mode"
    expect_status 0
    expect_files out p.log p1.mp3 p1.wav p2.mp3 p2.wav p3.mp3 p3.wav
    for n in 1 2 3; do same_audio "out/p$n.wav" disc.cue "$n"; done
    verified=$(grep -c '^  Verified: 2 reads agree$' out/p.log)
    [[ $verified == 3 ]] || fail "$verified tracks verified, expected 3: $(cat out/p.log)"
    expect_log "Verify: every track read twice and compared"
    # Every frame of the disc was read at least twice.
    read_frames=$(awk '$4 == "ok" { n += $3 } END { print n + 0 }' reads)
    ((read_frames >= 2 * 525)) || fail "only $read_frames frames read for two reads of 525"
done

begin "a clean disc with a read offset: verified and exact"
on_drive STANDIN_CUE=disc.cue STANDIN_OFFSET=588 -- --dir out --full --keep-wav --log \
    --verify --offset 588
expect_status 0
same_audio out/p2.wav disc.cue 2
verified=$(grep -c '^  Verified: 2 reads agree$' out/p.log)
[[ $verified == 3 ]] || fail "$verified tracks verified, expected 3: $(cat out/p.log)"

# ---------------------------------------------------------------------------
# Frames 300-302 (track 2's frames 75-77) read back differently every time.
for mode in --secure --no-secure; do
    begin "flaky frames: track 2 is told as reads that differ ($mode)"
    on_drive STANDIN_CUE=disc.cue STANDIN_FLAKY_FRAMES=300-302 -- --dir out --full --keep-wav \
        --log --verify "$mode"
    expect_status 1
    expect_said "track 2: "
    expect_said "reads differ"
    expect_said "(frame 75, 3 frames)"
    expect_said "1 of 3 audio tracks were not ripped whole and encoded"
    grep -q "track [13]:" err && fail "another track is told: $(cat err)"
    expect_files out p.log p1.mp3 p1.wav p2.mp3 p2.wav p3.mp3 p3.wav
    same_audio out/p1.wav disc.cue 1
    same_audio out/p3.wav disc.cue 3
    # Track 2 holds the disc's audio outside the frames that differ.
    track_audio disc.cue 2 want.raw
    wav_audio out/p2.wav have.raw
    cmp -s -n $((75 * 2352)) want.raw have.raw || fail "track 2 differs before frame 75"
    cmp -s -i $((78 * 2352)) want.raw have.raw || fail "track 2 differs after frame 77"
    # Two reads, then the retry budget's 8 re-reads.
    expect_log "Verify: reads differ after 10 reads: 0:01.000 (frame 75, 3 frames)"
    expect_log "1 with reads that differ"
done

begin "flaky frames: --max-retries sets how often reads that differ are read again"
on_drive STANDIN_CUE=disc.cue STANDIN_FLAKY_FRAMES=300-302 -- --dir out --full --log --verify \
    --max-retries 3
expect_status 1
expect_log "Verify: reads differ after 5 reads: 0:01.000 (frame 75, 3 frames)"

begin "flaky frames with a read offset: the output frames over them differ"
# 667 samples are a frame and 316 bytes: drive frame 301 holds the end of
# track 2's output frame 74 and the start of 75.
on_drive STANDIN_CUE=disc.cue STANDIN_OFFSET=667 STANDIN_FLAKY_FRAMES=301 -- --dir out --full \
    --verify --offset 667
expect_status 1
expect_said "track 2: "
expect_said "reads differ"
expect_said "(frame 74, 2 frames)"

begin "the same flaky frames without --verify pass as whole"
on_drive STANDIN_CUE=disc.cue STANDIN_FLAKY_FRAMES=300-302 -- --dir out --full --keep-wav
expect_status 0
track_audio disc.cue 2 want.raw
wav_audio out/p2.wav have.raw
cmp -s want.raw have.raw && fail "the flaky frames read back right: the case shows nothing"

finish
