#!/usr/bin/env bash
# The real program against a CD drive (the stand-in, preloaded) whose disc is
# taken out, or swapped for another, in the middle of a run: the run stops at
# the first failed read and says why, exit status 3; the tracks done before
# stay (their WAV exact, their MP3 whole), the track in hand leaves no file,
# no later track is read, and the log tells where the run stopped.
#
#   removed.sh TONVALE MAKE_DISC_IMAGE LIBDRIVE_STANDIN
source "$(dirname "$0")/drive_support.sh"

# Six tracks of 3 seconds (225 frames, 9 reads each); another disc of two.
drive_disc disc 3,3,3,3,3,3
drive_disc other 4,4
readonly track_frames=225

# The track (1-based) that holds frame LSN of the disc.
track_of() {
    echo $(($1 / track_frames + 1))
}

# Starts the run in the background and writes STATE into the state file
# once the drive has answered READS reads, so that the disc goes at a known
# point of the run however slowly the machine starts the program; the count
# of reads logged by then goes to reads.before. (The stand-in logs the reads
# of a disc that is there: a read of an empty drive leaves no line.)
run_and_change() {
    local reads=$1 state=$2
    shift 2
    echo disc >state
    : >reads
    rm -f reads.before
    (
        while (($(wc -l <reads) < reads)); do sleep 0.02; done
        echo "$state" >state
        wc -l <reads >reads.before
    ) &
    local changer=$!
    on_drive STANDIN_CUE=disc.cue STANDIN_STATE=state STANDIN_LOG=reads \
        STANDIN_READ_DELAY_MS=40 -- --dir out --full --keep-wav --log --no-playlist "$@"
    kill "$changer" 2>/dev/null
    wait "$changer" 2>/dev/null
}

# What a run that lost its disc during track T leaves: tracks 1..T-1 whole
# (WAV exact, MP3 decoding to the track's length), nothing of T and later,
# the log; and the drive was read no more once the disc had gone (no more
# than the one read under way then: the other disc's audio would be logged).
expect_stopped() {
    local what=$1
    expect_status 3
    local track
    track=$(grep -F "tonvale: the run stopped: $what during track " err |
        sed 's/.* during track \([0-9]*\).*/\1/')
    if [[ -z $track ]]; then
        fail "did not say the run stopped: $(cat err)"
        return
    fi
    expect_said "tonvale: track $track: rip failed: $what"
    grep -qF "ripping <done: track $track failed; $what>" log ||
        fail "the rip row does not close with the loss: $(grep '<done' log)"
    local later
    later=$(seq -s ', ' $((track + 1)) 6)
    if ((track == 5)); then
        expect_said "during track 5: track 6 was not read"
    elif ((track < 5)); then
        expect_said "during track $track: tracks $later were not read"
    fi
    ((track >= 2)) || fail "the disc went before a track was done (track $track)"
    local before after
    before=$(cat reads.before 2>/dev/null || echo 0)
    after=$(wc -l <reads)
    ((after <= before + 1)) || fail "$((after - before)) reads after the disc went"
    local last_track
    last_track=$(track_of "$(awk 'END { print $2 }' reads)")
    ((last_track == track || last_track + 1 == track)) ||
        fail "the last read was of track $last_track, the run stopped at track $track"
    local files=(p.log)
    for ((n = 1; n < track; n++)); do
        files+=("p$n.wav" "p$n.mp3")
        same_audio "out/p$n.wav" disc.cue "$n"
        mpg123 -q -w decoded.wav "out/p$n.mp3" 2>/dev/null || fail "p$n.mp3 does not decode"
        local samples
        samples=$(soxi -s decoded.wav 2>/dev/null)
        [[ $samples == $((track_frames * 588)) ]] ||
            fail "p$n.mp3 decodes to $samples samples, not $((track_frames * 588))"
    done
    expect_files out "${files[@]}"
    grep -qxF "Stopped: $what during track $track" out/p.log ||
        fail "the log does not say where the run stopped: $(grep -i stopped out/p.log)"
    grep -qxF "  Rip: failed: $what" out/p.log || fail "the log does not tell track $track's failure"
}

# ---------------------------------------------------------------------------
# The disc taken out (no disc, tray open) or the drive not ready, plain and
# secure: after about 2 seconds of reading (45 reads: a track and a half).
# mode|state|what the program says
while IFS='|' read -r mode state said; do
    begin "the disc goes ($state) during a $mode rip: \"$said\""
    run_and_change 45 "$state" "$mode"
    expect_stopped "$said"
done <<'CASES'
--no-secure|none|the disc was removed
--no-secure|open|the disc was removed
--no-secure|notready|the disc was removed
--secure|none|the disc was removed
CASES

# Another disc put in: the drive says "medium may have changed" once, then
# serves the other disc, whose audio must never reach a file.
for mode in --no-secure --secure; do
    begin "another disc put in during a $mode rip"
    run_and_change 45 "cue $work/other.cue" "$mode"
    expect_stopped "the disc was changed (another disc is in the drive)"
done

# The same disc taken out and put back at once: "medium may have changed",
# the same table of contents: the run goes on and every track is exact.
begin "the same disc put back: the run goes on"
run_and_change 45 "cue $work/disc.cue" --no-secure
expect_status 0
expect_files out p.log p{1..6}.wav p{1..6}.mp3
for n in 1 2 3 4 5 6; do same_audio "out/p$n.wav" disc.cue "$n"; done

finish
