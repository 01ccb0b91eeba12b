#!/usr/bin/env bash
# The audio a disc hides before track 1, from a drive (the stand-in): a disc
# whose track 1 starts 20 s in gives track 0 with --hidden-track, exactly the
# disc's first 20 s (also through the drive's read offset), tagged track 0
# and told in the log and the playlist; silence there gives none; without
# the option nothing before track 1 is even read.
#
#   hidden.sh TONVALE MAKE_DISC_IMAGE LIBDRIVE_STANDIN
source "$(dirname "$0")/drive_support.sh"

readonly hidden_frames=1500 # 20 s

drive_disc src 40,5
# The same audio with track 1 moved to 20 s: its first 20 s lie before it.
sheet() { # sheet NAME: NAME.cue over NAME.bin
    cat >"$1.cue" <<CUE
TITLE "Hidden"
PERFORMER "Band"
FILE "$1.bin" BINARY
  TRACK 01 AUDIO
    TITLE "One"
    INDEX 01 00:20:00
  TRACK 02 AUDIO
    TITLE "Two"
    INDEX 01 00:40:00
CUE
}
cp src.bin disc.bin && sheet disc
# And with digital silence before track 1.
cp src.bin quiet.bin && sheet quiet
dd if=/dev/zero of=quiet.bin bs=2352 count="$hidden_frames" conv=notrunc status=none
# The bytes of track 0 read through a drive whose offset of N samples is
# undone by --offset N: the disc's first 20 s, where the drive reaches them;
# with N negative its first -N samples lie before the drive's start and are
# silence.
hidden_audio() { # hidden_audio N OUT
    python3 - "$1" "$2" "$((hidden_frames * 2352))" <<'PY'
import sys
offset, out, count = int(sys.argv[1]) * 4, sys.argv[2], int(sys.argv[3])
data = bytearray(open("disc.bin", "rb").read()[:count])
data[: max(0, -offset)] = bytes(max(0, -offset))
open(out, "wb").write(data)
PY
}

all="p.log p.m3u8 p0.mp3 p0.wav p1.mp3 p1.wav p2.mp3 p2.wav"

# ---------------------------------------------------------------------------
for offset in 0 48 -1200; do
    begin "track 0 from the drive, exact (drive offset $offset)"
    on_drive STANDIN_CUE=disc.cue STANDIN_OFFSET="$offset" -- --dir out --full --keep-wav \
        --log --playlist --hidden-track --offset "$offset"
    expect_status 0
    expect_files out $all
    wav_audio out/p0.wav have.raw
    hidden_audio "$offset" hidden.raw
    cmp -s hidden.raw have.raw || fail "p0.wav is not the 20 s before track 1: $(cmp hidden.raw have.raw 2>&1)"
    # (The last track's end is past the lead-out with a positive offset.)
    same_audio out/p1.wav disc.cue 1
    tags=$(mid3v2 --list out/p0.mp3)
    grep -qx 'TRCK=0/2' <<<"$tags" || fail "p0.mp3 is not tagged track 0: $tags"
    [[ $(grep -v '^#' out/p.m3u8 | head -1) == p0.mp3 ]] || fail "the playlist does not start with p0.mp3: $(cat out/p.m3u8)"
    grep -qF "Hidden track: audio before track 1, 0:00.000 to 0:20.000, ripped as track 0" out/p.log ||
        fail "the log does not tell track 0: $(cat out/p.log)"
done

# ---------------------------------------------------------------------------
begin "silence before track 1: no track 0"
on_drive STANDIN_CUE=quiet.cue -- --dir out --full --log --hidden-track
expect_status 0
expect_files out p.log p1.mp3 p2.mp3
grep -qF "Hidden track: silence before track 1, 0:00.000 to 0:20.000, not ripped" out/p.log ||
    fail "the log does not say it was silence: $(cat out/p.log)"

# ---------------------------------------------------------------------------
begin "not asked: nothing before track 1 is read"
on_drive STANDIN_CUE=disc.cue STANDIN_LOG=reads -- --dir out --full
expect_status 0
expect_files out p1.mp3 p2.mp3
awk -v first="$hidden_frames" '$1 == "read" && $2 < first { found = 1 } END { exit !found }' reads &&
    fail "frames before track 1 were read: $(awk '$2 < 1500' reads | head -3)"

# ---------------------------------------------------------------------------
begin "an unreadable frame before track 1: track 0 with its stretch, exit 1"
on_drive STANDIN_CUE=disc.cue STANDIN_BAD_FRAMES=700 -- --dir out --full --log --hidden-track
expect_status 1
expect_files out p.log p0.mp3 p1.mp3 p2.mp3
expect_said "track 0"
section=$(grep -A3 '^Track 0$' out/p.log)
grep -q '^  Rip: written with 1 unreadable stretch' <<<"$section" ||
    fail "the log does not tell track 0's stretch: $(cat out/p.log)"

finish
