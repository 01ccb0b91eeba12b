#!/usr/bin/env bash
# The real program against a CD drive (the stand-in, preloaded): an exact rip
# from the first drive found, plain and secure; a drive's read offset undone
# by --offset; the disc's CD-Text in the tags; what it says when the drive
# holds no disc or cannot be opened. cd-paranoia reads the same drive exactly.
#
#   basics.sh TONVALE MAKE_DISC_IMAGE LIBDRIVE_STANDIN
source "$(dirname "$0")/drive_support.sh"

drive_disc disc 3,2,2
cat >text.cue <<'CUE'
TITLE "Stand-in Album"
PERFORMER "The Testers"
FILE "disc.bin" BINARY
  TRACK 01 AUDIO
    TITLE "First Song"
    PERFORMER "Alice"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Second Song, With A Name Longer Than One Pack"
    PERFORMER "Bob"
    INDEX 01 00:03:00
  TRACK 03 AUDIO
    TITLE "Third"
    PERFORMER "Alice"
    INDEX 01 00:05:00
CUE
cmp -s <(grep INDEX disc.cue) <(grep INDEX text.cue) || fail "text.cue does not match disc.cue"

# ---------------------------------------------------------------------------
for mode in --no-secure --secure; do
    begin "an exact rip from the first drive found, without --device ($mode)"
    on_drive STANDIN_CUE=disc.cue STANDIN_LOG=reads -- --dir out --full --keep-wav "$mode"
    expect_status 0
    expect_files out p1.mp3 p1.wav p2.mp3 p2.wav p3.mp3 p3.wav
    for n in 1 2 3; do same_audio "out/p$n.wav" disc.cue "$n"; done
    grep -q ' ok$' reads || fail "the drive was never read: $(head -3 reads 2>/dev/null)"
done

# The drive's sample p is the disc's sample p - N; with --offset N the tracks
# come out exact but for the N samples beyond the disc's edge, which no read
# reaches and which are silence.
for offset in 667 -30; do
    begin "a drive with read offset $offset, corrected by --offset $offset"
    on_drive STANDIN_CUE=disc.cue STANDIN_OFFSET=$offset -- --dir out --full --keep-wav \
        --offset $offset
    expect_status 0
    for n in 1 2 3; do
        track_audio disc.cue $n want.raw
        wav_audio "out/p$n.wav" have.raw
        edge=$((${offset#-} * 4))
        size=$(stat -c %s want.raw)
        if ((offset > 0 && n == 3)); then
            cmp -s -n $((size - edge)) want.raw have.raw || fail "track $n differs before the edge"
            cmp -s <(tail -c $edge have.raw) <(head -c $edge /dev/zero) ||
                fail "track $n does not end in $edge bytes of silence"
        elif ((offset < 0 && n == 1)); then
            cmp -s -i $edge want.raw have.raw || fail "track $n differs after the edge"
            cmp -s <(head -c $edge have.raw) <(head -c $edge /dev/zero) ||
                fail "track $n does not start with $edge bytes of silence"
        else
            cmp -s want.raw have.raw || fail "track $n is not exact"
        fi
    done
    # Without the correction the same drive gives other audio.
    begin "the same drive without --offset gives shifted audio"
    on_drive STANDIN_CUE=disc.cue STANDIN_OFFSET=$offset -- --dir out --full --keep-wav
    expect_status 0
    track_audio disc.cue 2 want.raw
    wav_audio out/p2.wav have.raw
    cmp -s want.raw have.raw && fail "the offset $offset was not applied by the drive"
done

begin "the disc's CD-Text reaches the tags"
on_drive STANDIN_CUE=text.cue -- --dir out --full
expect_status 0
tags=$(mid3v2 -l out/p2.mp3)
for want in "TIT2=Second Song, With A Name Longer Than One Pack" "TPE1=Bob" \
    "TALB=Stand-in Album" "TPE2=The Testers"; do
    grep -qxF "$want" <<<"$tags" || fail "p2.mp3 lacks $want; has: $tags"
done
grep -qxF "TIT2=First Song" <(mid3v2 -l out/p1.mp3) || fail "p1.mp3 is not titled First Song"

begin "a disc without CD-Text gives no titles from it"
on_drive STANDIN_CUE=text.cue STANDIN_NO_CDTEXT=1 -- --dir out --full
expect_status 0
mid3v2 -l out/p2.mp3 | grep -q "Second Song" && fail "a title came from nowhere"

# ---------------------------------------------------------------------------
# No disc, and a drive that cannot be opened: exit 3, the reason, nothing made.
# state|errno  what it says (with and without --device)
while IFS='|' read -r kind value said; do
    for device in "" /dev/sr0; do
        begin "drive $kind $value, ${device:-the first drive found}: \"$said\""
        env=(STANDIN_CUE=disc.cue)
        if [[ $kind == state ]]; then
            echo "$value" >state
            env+=(STANDIN_STATE=state)
        else
            env+=(STANDIN_OPEN_ERRNO=$value)
        fi
        on_drive "${env[@]}" -- ${device:+--device "$device"} --dir out --full
        expect_status 3
        expect_said "tonvale: $said"
        expect_files out
    done
done <<'CASES'
state|none|there is no disc in the drive `/dev/sr0`
state|open|the tray of the drive `/dev/sr0` is open
state|notready|the drive `/dev/sr0` is not ready yet
errno|13|the drive `/dev/sr0` cannot be read by this user: add the user to the group that owns it (usually `cdrom`)
errno|16|the drive `/dev/sr0` is in use by another program
errno|6|no drive answers at `/dev/sr0`
errno|123|there is no disc in the drive `/dev/sr0`
CASES

begin "no disc named at all: the drive is empty"
on_drive -- --dir out --full
expect_status 3
expect_said "tonvale: there is no disc in the drive \`/dev/sr0\`"

begin "a drive elsewhere (STANDIN_DEVICE) is found without --device"
on_drive STANDIN_CUE=disc.cue STANDIN_DEVICE=/dev/sr3 -- --dir out --full --keep-wav
expect_status 0
same_audio out/p2.wav disc.cue 2

# ---------------------------------------------------------------------------
begin "cd-paranoia reads the drive exactly"
paranoia_on_drive STANDIN_CUE=disc.cue STANDIN_LOG=reads -- -d /dev/sr0 -w 2 out/t2.wav
expect_status 0
same_audio out/t2.wav disc.cue 2

begin "cd-paranoia meets unreadable frames as failed reads"
paranoia_on_drive STANDIN_CUE=disc.cue STANDIN_LOG=reads STANDIN_BAD_FRAMES=300-301 \
    STANDIN_BAD_READS=2 -- -d /dev/sr0 -w 2 out/t2.wav
expect_status 0
failed=$(grep -c ' fail$' reads)
((failed >= 2)) || fail "only $failed failed reads logged"
same_audio out/t2.wav disc.cue 2

finish
