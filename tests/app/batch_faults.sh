#!/usr/bin/env bash
# The batch mode against the faults a real user meets, through the real
# program on generated disc images: each case checks the exit status, what
# the program says, and exactly which files remain in the output folder.
#
#   batch_faults.sh TONVALE MAKE_DISC_IMAGE
#
# Cases that need a facility this machine lacks (mounting a tmpfs, ptrace for
# strace's fault injection) say SKIP and why; every other case runs, and a
# missing tool that reads the output back fails the table.
set -uo pipefail

if [[ $# -lt 2 ]]; then
    echo "usage: batch_faults.sh TONVALE MAKE_DISC_IMAGE" >&2
    exit 2
fi
tonvale=$(realpath "$1")
make_disc=$(realpath "$2")

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-faults.XXXXXX")
mounted=()
cleanup() {
    for m in "${mounted[@]}"; do umount "$m" 2>/dev/null; done
    chmod -R u+rwx "$work" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

# LeakSanitizer cannot run under ptrace: a sanitized build traced by strace
# leaves leak checking to the untraced cases.
traced_asan="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

failures=0
case_name=""
fail() {
    echo "  FAILED: $*" >&2
    failures=$((failures + 1))
}
begin() {
    case_name=$1
    echo "case: $case_name"
    rm -rf "$work/out" "$work/err" "$work/log"
    mkdir -p "$work/out"
}
skip() { echo "  SKIP: $*"; }

# The independent tools the cases read the output back with: a missing one
# fails the table rather than leaving its checks out.
for tool in mpg123 sox flac ffprobe mid3v2 accuraterip-checksum python3; do
    command -v "$tool" >/dev/null || fail "$tool is missing (tools/install-deps.sh installs it)"
done

# disc NAME SECONDS[,SECONDS...] [make_disc_image options]
disc() {
    local name=$1 seconds=$2
    shift 2
    "$make_disc" "$work/$name.cue" "$seconds" "$@" >/dev/null || fail "cannot make $name"
}
disc three 3,2,2
disc one 3
disc long 20,20,20,20
disc withdata 2,2,2 --data-track

# batch [tonvale options]: runs one batch, stdout to $work/log, stderr to
# $work/err; sets $status. Without its rip log and playlist unless --log or
# --playlist is given: the cases about them say so.
batch() {
    timeout 120 "$tonvale" --batch --no-lookup --prefix p --no-log --no-playlist "$@" >"$work/log" 2>"$work/err"
    status=$?
}
expect_status() {
    [[ $status == "$1" ]] || fail "exit status $status, expected $1; said: $(cat "$work/err")"
}
expect_said() {
    grep -qF -- "$1" "$work/err" || fail "did not say \"$1\"; said: $(cat "$work/err")"
}
# expect_files DIR NAME...: exactly these names, in any order
expect_files() {
    local dir=$1
    shift
    local have want
    have=$(cd "$dir" && find . -mindepth 1 -maxdepth 1 -printf '%f\n' | sort | tr '\n' ' ')
    want=$( (($# > 0)) && printf '%s\n' "$@" | sort | tr '\n' ' ')
    [[ "$have" == "$want" ]] || fail "files in $dir: [$have], expected [$want]"
}
# Every MP3 under its final name decodes from start to end.
expect_whole_mp3s() {
    local mp3
    for mp3 in "$1"/*.mp3; do
        [[ -e $mp3 ]] || continue
        mpg123 -q -t "$mp3" 2>/dev/null || fail "$mp3 does not decode"
    done
}
wait_for() {  # wait_for SECONDS COMMAND...
    local limit=$(($1 * 10))
    shift
    for ((i = 0; i < limit; i++)); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# ---------------------------------------------------------------------------
begin "a read-only WAV in the way is left as it was; the other tracks go on"
printf 'mine' >out/p2.wav
chmod 444 out/p2.wav
batch --device three.cue --dir out --full --overwrite
expect_status 1
expect_said "track 2: rip failed: cannot create the file (out/p2.wav is read-only)"
expect_said "1 of 3 audio tracks were not ripped whole and encoded"
expect_files out p1.mp3 p2.wav p3.mp3
[[ $(cat out/p2.wav) == mine ]] || fail "p2.wav was changed"

begin "a folder in the way, and an MP3 of an earlier run, are not a success"
mkdir out/p2.wav
printf 'earlier' >out/p2.mp3
batch --device three.cue --dir out --full --overwrite
expect_status 1
expect_said "track 2: rip failed: cannot create the file (out/p2.wav is a folder)"
expect_files out p1.mp3 p2.mp3 p2.wav p3.mp3
[[ -d out/p2.wav && $(cat out/p2.mp3) == earlier ]] || fail "what was in the way changed"

begin "the disk fills while a WAV is written"
if mkdir -p "$work/small" && mount -t tmpfs -o size=300k tmpfs "$work/small" 2>/dev/null; then
    mounted+=("$work/small")
    batch --device one.cue --dir "$work/small" --full
    expect_status 1
    expect_said "track 1: rip failed: write error (No space left on device)"
    expect_files "$work/small"
else
    skip "cannot mount a tmpfs here"
fi

begin "the disk fills while the MP3 is written; the WAV stays"
# One 3-second track: its WAV (529244 bytes) fits, its MP3 beside it does not.
if mkdir -p "$work/tight" && mount -t tmpfs -o size=540k tmpfs "$work/tight" 2>/dev/null; then
    mounted+=("$work/tight")
    batch --device one.cue --dir "$work/tight" --full
    expect_status 1
    expect_said "track 1: encode failed: write error (No space left on device)"
    expect_files "$work/tight" p1.wav
else
    skip "cannot mount a tmpfs here"
fi

begin "a read error on the WAV while encoding keeps the WAV and an earlier MP3"
printf 'earlier' >out/p1.mp3
if strace -f -qq -o /dev/null true 2>/dev/null; then
    # The encoder's second read of p1.wav fails, as a bad sector would.
    ASAN_OPTIONS="$traced_asan" timeout 120 strace -f -qq -o /dev/null -P "$work/out/p1.wav" -e trace=read \
        -e inject=read:error=EIO:when=2 \
        "$tonvale" --batch --no-lookup --prefix p --no-log --no-playlist --device three.cue --dir out --full --overwrite \
        >"$work/log" 2>"$work/err"
    status=$?
    expect_status 1
    expect_said "track 1: encode failed: read error (Input/output error)"
    expect_files out p1.mp3 p1.wav p2.mp3 p3.mp3
    [[ $(cat out/p1.mp3) == earlier ]] || fail "the earlier p1.mp3 was replaced"
    [[ $(stat -c %s out/p1.wav) == 529244 ]] || fail "p1.wav is not the whole track"
else
    skip "strace cannot trace here"
fi

begin "a data track is skipped, numbering by position"
batch --device withdata.cue --dir out --full
expect_status 0
expect_said "track 3: skipped: a data track"
expect_files out p1.mp3 p2.mp3

begin "a sample longer than a 32-bit byte count is the whole track"
batch --device one.cue --dir out --sample 30000 --fade 0
expect_status 0
expect_files out p1.mp3
samples=$(mpg123 -q -w out/p1.decoded.wav out/p1.mp3 2>/dev/null &&
    echo $((($(stat -c %s out/p1.decoded.wav) - 44) / 4)))
[[ $samples == 132300 ]] || fail "decoded $samples samples, expected 132300 (3 s)"

begin "SIGHUP stops the run like Ctrl+C and leaves no partial file"
"$tonvale" --batch --no-lookup --prefix p --no-log --device long.cue --dir out --full >"$work/log" 2>"$work/err" &
pid=$!
wait_for 60 test -e out/p1.wav -o -e out/p1.mp3 || fail "the run never got going"
kill -HUP $pid
wait $pid
status=$?
expect_status 130
expect_said "interrupted"
compgen -G "out/*.part" >/dev/null && fail "a partial file was left: $(ls out)"
expect_whole_mp3s out

begin "kill -9 leaves only complete files under their final names"
"$tonvale" --batch --no-lookup --prefix p --no-log --device long.cue --dir out --full --keep-wav \
    >"$work/log" 2>"$work/err" &
pid=$!
wait_for 60 test -e out/p2.wav || fail "the run never got going"
kill -KILL $pid
wait $pid 2>/dev/null
for wav in out/*.wav; do
    [[ -e $wav ]] || continue
    size=$(stat -c %s "$wav")
    declared=$(od -An -tu4 -j40 -N4 "$wav" | tr -d ' ')
    [[ $((declared + 44)) == "$size" && $size == 3528044 ]] || fail "$wav is not whole"
done
expect_whole_mp3s out

begin "output piped into head: the run goes on to the end"
"$tonvale" --batch --no-lookup --prefix p --no-log --no-playlist --device three.cue --dir out --full 2>"$work/err" | head -n 1 \
    >/dev/null
status=${PIPESTATUS[0]}
expect_status 0
expect_files out p1.mp3 p2.mp3 p3.mp3

begin "a second run into the same folder is refused while the first works"
"$tonvale" --batch --no-lookup --prefix p --no-log --device long.cue --dir out --full >"$work/log1" 2>"$work/err1" &
first=$!
wait_for 60 test -e out/p1.wav -o -e out/p1.mp3 || fail "the first run never got going"
batch --device three.cue --dir out --full --prefix q
expect_status 2
expect_said "another run is writing into out"
kill -INT $first
wait $first
compgen -G "out/q*" >/dev/null && fail "the second run wrote: $(ls out)"

begin "a FIFO as the image is refused at once"
mkfifo "$work/fifo.cue"
batch --device "$work/fifo.cue" --dir out
expect_status 3
expect_said "fifo.cue\` or a file it names is not a regular file"
expect_files out

begin "a prefix with a path separator is refused before ripping"
batch --device three.cue --dir out --prefix ../x
expect_status 2
expect_said 'the prefix may not contain "/": ../x'
expect_files out

begin "encoder settings are checked before ripping"
batch --device three.cue --dir out --vbr --bitrate 128
expect_status 2
expect_said "with variable rate the maximum bitrate (96) must be at least the bitrate (128)"
batch --device three.cue --dir out --bitrate 100
expect_status 2
expect_said "bitrate 100 is not an MP3 bitrate; valid bitrates are 32, 40, 48"
expect_files out

begin "options switch settings off as well as on"
printf '[Settings]\nFullTrack=1\nVariableRate=1\nMaxrate=320\nKeepWAV=1\n' >Tonvale.ini
batch --device one.cue --dir out --sample 1 --fade 0 --cbr --no-keep-wav
expect_status 0
expect_files out p1.mp3
# The sample's last read runs past its end as silence: under 26 frames more.
mpg123 -q -w out/d.wav out/p1.mp3 2>/dev/null
samples=$((($(stat -c %s out/d.wav) - 44) / 4))
((samples >= 44100 && samples < 44100 + 26 * 588)) || fail "$samples samples: not 1 s"
rm -f Tonvale.ini

begin "--offset 30 and --offset -30 move the audio by exactly 30 samples"
# audio FILE START COUNT: COUNT bytes of a WAV's audio from byte START on.
audio() { tail -c +$((45 + $2)) "$1" | head -c "$3"; }
zeros() { head -c "$1" /dev/zero; }
shift_bytes=120 # 30 samples of 4 bytes
mkdir -p out/plain out/plus out/minus
batch --device three.cue --dir out/plain --full --keep-wav
expect_status 0
batch --device three.cue --dir out/plus --full --keep-wav --offset 30
expect_status 0
batch --device three.cue --dir out/minus --full --keep-wav --offset=-30
expect_status 0
expect_files out/plus p1.mp3 p1.wav p2.mp3 p2.wav p3.mp3 p3.wav
expect_files out/minus p1.mp3 p1.wav p2.mp3 p2.wav p3.mp3 p3.wav
# The disc's edges hold sound, so silence there cannot pass by chance.
audio out/plain/p1.wav 0 $shift_bytes | cmp -s - <(zeros $shift_bytes) &&
    fail "the disc starts with silence; the edge checks would prove nothing"
for n in 1 2 3; do
    plain=out/plain/p$n.wav
    size=$(stat -c %s "$plain")
    length=$((size - 44))
    for way in plus minus; do
        [[ $(stat -c %s "out/$way/p$n.wav") == "$size" ]] || fail "$way: p$n.wav is not $size bytes"
        cmp -s <(head -c 44 "out/$way/p$n.wav") <(head -c 44 "$plain") ||
            fail "$way: p$n.wav has another header"
    done
    keep=$((length - shift_bytes))
    # +30: output byte k is byte k + 120 of the disc from the track's start.
    cmp -s <(audio out/plus/p$n.wav 0 $keep) <(audio "$plain" $shift_bytes $keep) ||
        fail "--offset 30: track $n is not the plain rip 30 samples on"
    if ((n < 3)); then
        cmp -s <(audio out/plus/p$n.wav $keep $shift_bytes) \
            <(audio out/plain/p$((n + 1)).wav 0 $shift_bytes) ||
            fail "--offset 30: track $n does not end with the start of track $((n + 1))"
    else
        cmp -s <(audio out/plus/p$n.wav $keep $shift_bytes) <(zeros $shift_bytes) ||
            fail "--offset 30: the last track does not end with silence past the lead-out"
    fi
    # -30: output byte k is byte k - 120.
    cmp -s <(audio out/minus/p$n.wav $shift_bytes $keep) <(audio "$plain" 0 $keep) ||
        fail "--offset -30: track $n is not the plain rip 30 samples back"
    if ((n > 1)); then
        previous=out/plain/p$((n - 1)).wav
        cmp -s <(audio out/minus/p$n.wav 0 $shift_bytes) \
            <(audio "$previous" $(($(stat -c %s "$previous") - 44 - shift_bytes)) $shift_bytes) ||
            fail "--offset -30: track $n does not start with the end of track $((n - 1))"
    else
        cmp -s <(audio out/minus/p$n.wav 0 $shift_bytes) <(zeros $shift_bytes) ||
            fail "--offset -30: the first track does not start with silence before the disc"
    fi
done

begin "--secure reads the WAVs of a plain run, with and without an offset"
# image_bytes TRACE: the bytes read from three.bin as strace saw them.
image_bytes() { awk -F'= ' '/pread64/ { sum += $NF } END { print sum + 0 }' "$1"; }
traced=0
strace -f -qq -o /dev/null true 2>/dev/null && traced=1
secure_run() {  # secure_run DIR [tonvale options]: a batch, traced when strace works
    local dir=$1
    shift
    mkdir -p "out/$dir"
    if ((traced)); then
        ASAN_OPTIONS="$traced_asan" timeout 120 strace -f -qq -o "$work/$dir.trace" -P "$work/three.bin" -e trace=pread64 \
            "$tonvale" --batch --no-lookup --prefix p --no-log --no-playlist --device three.cue --dir "out/$dir" --full --keep-wav \
            "$@" >"$work/log" 2>"$work/err"
    else
        batch --device three.cue --dir "out/$dir" --full --keep-wav "$@"
    fi
    status=$?
    expect_status 0
    expect_files "out/$dir" p1.mp3 p1.wav p2.mp3 p2.wav p3.mp3 p3.wav
}
secure_run plain
secure_run secure --secure
secure_run plain-offset --offset=-667
secure_run secure-offset --offset=-667 --secure
printf '[Settings]\nSecureRead=1\n' >Tonvale.ini
secure_run from-file
secure_run switched-off --no-secure
rm -f Tonvale.ini
for n in 1 2 3; do
    for dir in secure from-file switched-off; do
        cmp -s "out/$dir/p$n.wav" "out/plain/p$n.wav" || fail "$dir: p$n.wav is not the plain rip"
    done
    cmp -s "out/secure-offset/p$n.wav" "out/plain-offset/p$n.wav" ||
        fail "--secure --offset=-667: p$n.wav is not the plain rip with that offset"
    cmp -s "out/plain-offset/p$n.wav" "out/plain/p$n.wav" &&
        fail "--offset=-667 left p$n.wav as it was; the comparison proves nothing"
done
if ((traced)); then
    # Paranoia reads every frame at least twice; a plain run reads it once.
    plain=$(image_bytes "$work/plain.trace")
    ((plain > 0)) || fail "strace saw no read of the image"
    for dir in secure secure-offset from-file; do
        (($(image_bytes "$work/$dir.trace") >= 2 * plain)) || fail "$dir: the image was not read securely"
    done
    for dir in plain-offset switched-off; do
        (($(image_bytes "$work/$dir.trace") < 2 * plain)) || fail "$dir: the image was read securely"
    done
else
    skip "strace cannot trace here: whether the reads were secure is not checked"
fi

# ---------------------------------------------------------------------------
# The rip log, read back as a script would, against independent tools.
# log_value TRACK KEY: the value of "KEY: " under "Track TRACK" in out/p.log.
log_value() {
    awk -v track="Track $1" -v key="  $2: " '
        /^[^ ]/ { inside = ($0 == track) }
        inside && index($0, key) == 1 { print substr($0, length(key) + 1); exit }' out/p.log
}
begin "the rip log tells every track, its checksums agree with zlib and whipper's tool"
batch --device three.cue --dir out --full --keep-wav --log
expect_status 0
expect_files out p.log p1.mp3 p1.wav p2.mp3 p2.wav p3.mp3 p3.wav
grep -qxF "Log: out/p.log" "$work/log" || fail "the log's path was not printed: $(cat "$work/log")"
grep -qx "Summary: 3 audio tracks, 3 ripped whole, 0 with unreadable stretches, 0 not ripped, 3 encoded" out/p.log ||
    fail "no summary line: $(cat out/p.log)"
for n in 1 2 3; do
    [[ $(log_value $n Rip) == "written whole" ]] || fail "track $n: rip is \"$(log_value $n Rip)\""
    crc=$(python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()[44:]))' out/p$n.wav)
    [[ $(log_value $n CRC32) == "$crc" ]] || fail "track $n: CRC32 $(log_value $n CRC32), zlib says $crc"
    [[ $(log_value $n MP3) == "p$n.mp3, $(stat -c %s out/p$n.mp3) bytes" ]] ||
        fail "track $n: MP3 line \"$(log_value $n MP3)\""
    for v in 1 2; do
        want=$(accuraterip-checksum --accuraterip-v$v out/p$n.wav $n 3)
        want=${want,,} # the tool writes upper-case hex
        [[ $(log_value $n "AccurateRip v$v") == "$want" ]] ||
            fail "track $n: AccurateRip v$v $(log_value $n "AccurateRip v$v"), whipper's tool says $want"
    done
done

begin "--accuraterip judges every track by v1 and v2 against a response file"
batch --device three.cue --dir out --full --log
expect_status 0
# dBAR-003-id1-id2-freedb.bin; track 1 known by its v2 sum, track 2 by a
# wrong one, track 3 not at all.
read -r id1 id2 freedb < <(sed -n 's/^  AccurateRip: dBAR-003-\(........\)-\(........\)-\(........\)\.bin$/\1 \2 \3/p' out/p.log)
v2=$(log_value 1 "AccurateRip v2")
python3 - "$id1" "$id2" "$freedb" "$v2" >response.bin <<'PY'
import struct, sys
id1, id2, freedb, v2 = (int(x, 16) for x in sys.argv[1:])
block = struct.pack("<BIII", 3, id1, id2, freedb)
for confidence, checksum in ((5, v2), (2, v2 ^ 1), (0, 0)):
    block += struct.pack("<BII", confidence, checksum, 0)
sys.stdout.buffer.write(block)
PY
batch --device three.cue --dir out --full --log --overwrite --accuraterip response.bin
expect_status 0
for want in "AccurateRip: track 1: v1 mismatch, v2 accurately ripped (confidence 5)" \
    "AccurateRip: track 2: v1 mismatch, v2 mismatch" \
    "AccurateRip: track 3: v1 not in database, v2 not in database"; do
    grep -qxF "$want" "$work/log" || fail "did not say \"$want\": $(cat "$work/log")"
done
[[ $(log_value 1 "AccurateRip v2") == "$v2, accurately ripped (confidence 5)" ]] ||
    fail "the log's verdict: $(log_value 1 "AccurateRip v2")"
head -c 20 response.bin >truncated.bin
rm -rf "$work/never"
batch --device three.cue --dir "$work/never" --full --accuraterip truncated.bin
expect_status 2
expect_said "truncated.bin: the AccurateRip response is truncated"
[[ -e "$work/never" ]] && fail "the output folder was made"

# ---------------------------------------------------------------------------
# Tags, names, the playlist and files in the way, read back with tools of
# their own: mid3v2 (python3-mutagen) for the tags, mpg123 for the audio.
# tags FILE: the ID3 frames of FILE as mid3v2 lists them, one a line.
tags() { mid3v2 --list "$1" | grep -v '^IDv2 tag info'; }
# expect_samples MP3 COUNT: decodes to exactly COUNT stereo samples.
expect_samples() {
    mpg123 -q -w "$work/decoded.wav" "$1" 2>/dev/null || fail "$1 does not decode"
    local got=$((($(stat -c %s "$work/decoded.wav") - 44) / 4))
    [[ $got == "$2" ]] || fail "$1 decodes to $got samples, not $2"
}
# A cue sheet in UTF-8 with CD-Text over the generated audio of three.cue:
# accents, Japanese, a title with characters no file name may hold, a track
# without a performer of its own and one without any text.
cat >text.cue <<'SHEET'
REM GENRE "Jazz"
REM DATE 1999
CATALOG 0123456789012
PERFORMER "Zoë & the Café"
TITLE "東京 Nights"
FILE "three.bin" BINARY
  TRACK 01 AUDIO
    TITLE "Première"
    PERFORMER "Éva"
    ISRC USABC9900001
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "AC/DC: Live?"
    INDEX 01 00:03:00
  TRACK 03 AUDIO
    INDEX 01 00:05:00
SHEET

begin "CD-Text in UTF-8 becomes tags, names and the playlist"
batch --device text.cue --dir out --full --log --playlist --name '{nn} {artist} - {title}'
expect_status 0
expect_files out "01 Éva - Première.mp3" "02 Zoë & the Café - AC_DC_ Live_.mp3" "Track 03.mp3" \
    p.log p.m3u8
mbid=$(sed -n 's/^  MusicBrainz: //p' out/p.log)
[[ ${#mbid} == 28 ]] || fail "the log gives no MusicBrainz disc ID: \"$mbid\""
want=$(printf '%s\n' "TALB=東京 Nights" "TCON=Jazz" "TDRC=1999" "TIT2=Première" "TPE1=Éva" \
    "TPE2=Zoë & the Café" "TRCK=1/3" "TSRC=USABC9900001" "TXXX=BARCODE=0123456789012" \
    "TXXX=MusicBrainz Disc Id=$mbid")
[[ $(tags "out/01 Éva - Première.mp3") == "$want" ]] ||
    fail "track 1's tags: $(tags "out/01 Éva - Première.mp3")"
tags "out/02 Zoë & the Café - AC_DC_ Live_.mp3" | grep -qx 'TIT2=AC/DC: Live?' ||
    fail "track 2's title is not the disc's"
tags "out/02 Zoë & the Café - AC_DC_ Live_.mp3" | grep -qx 'TPE1=Zoë & the Café' ||
    fail "track 2 is not the disc's performer's"
tags "out/Track 03.mp3" | grep -q '^TIT2=' && fail "track 3 got a title the disc does not give"
tags "out/Track 03.mp3" | grep -qx 'TRCK=3/3' || fail "track 3's number"
expect_samples "out/01 Éva - Première.mp3" 132300
expect_samples "out/02 Zoë & the Café - AC_DC_ Live_.mp3" 88200
expect_samples "out/Track 03.mp3" 88200
printf '#EXTM3U\n#EXTINF:3,Éva - Première\n01 Éva - Première.mp3\n#EXTINF:2,Zoë & the Café - AC/DC: Live?\n02 Zoë & the Café - AC_DC_ Live_.mp3\n#EXTINF:2,Track 03.mp3\nTrack 03.mp3\n' |
    cmp -s - out/p.m3u8 || fail "the playlist reads: $(cat out/p.m3u8)"
grep -q "Playlist: out/p.m3u8" "$work/log" || fail "the playlist's path was not said"

begin "a disc without text: numbers and the disc ID only, names fall back"
batch --device three.cue --dir out --full --name '{nn} {title}'
expect_status 0
expect_files out "Track 01.mp3" "Track 02.mp3" "Track 03.mp3"
tags "out/Track 02.mp3" | grep -v '^TXXX=MusicBrainz Disc Id=.\{28\}$' | cmp -s - <(echo "TRCK=2/3") ||
    fail "track 2's tags: $(tags "out/Track 02.mp3")"
expect_samples "out/Track 02.mp3" 88200

begin "samples say what they hold; --no-tags leaves the encoder's output alone"
batch --device three.cue --dir out --sample 2 --fade 1 --keep-wav
expect_status 0
tags out/p1.mp3 | grep -qx 'COMM==eng=2-second preview with a 1-second fade-out' ||
    fail "the sample's comment: $(tags out/p1.mp3)"
expect_samples out/p1.mp3 $((($(stat -c %s out/p1.wav) - 44) / 4))
batch --device three.cue --dir out/plain --sample 2 --fade 1 --no-tags
expect_status 0
[[ $(head -c 3 out/plain/p1.mp3) == ID3 ]] && fail "--no-tags wrote a tag"
cmp -s <(tail -c +$(($(stat -c %s out/p1.mp3) - $(stat -c %s out/plain/p1.mp3) + 1)) out/p1.mp3) \
    out/plain/p1.mp3 || fail "the tagged MP3 is not the untagged one behind its tag"

begin "whole tracks get ReplayGain tags; the audio behind them stays as encoded"
batch --device three.cue --dir out --full --log --loudness -16
expect_status 0
batch --device three.cue --dir out/plain --full --overwrite
expect_status 0
album=$(sed -n 's/^  Album ReplayGain: \([^,]*\),.*/\1/p' out/p.log)
[[ $album == *" dB" ]] || fail "the log gives no album gain: \"$album\""
grep -qx '  ReplayGain tags: written to 3 files' out/p.log || fail "the log does not tell the tags"
for n in 1 2 3; do
    track=$(log_value $n ReplayGain | sed 's/,.*//')
    tags out/p$n.mp3 | grep -qx "TXXX=REPLAYGAIN_TRACK_GAIN=$track" ||
        fail "track $n's gain: $(tags out/p$n.mp3 | grep REPLAYGAIN)"
    tags out/p$n.mp3 | grep -qx "TXXX=REPLAYGAIN_ALBUM_GAIN=$album" ||
        fail "track $n's album gain: $(tags out/p$n.mp3 | grep REPLAYGAIN)"
    [[ $(tags out/p$n.mp3 | grep -c '^TXXX=REPLAYGAIN_') == 4 ]] ||
        fail "track $n has not the four ReplayGain frames"
    mpg123 -q -w "$work/tagged.wav" out/p$n.mp3 2>/dev/null
    mpg123 -q -w "$work/plain.wav" out/plain/p$n.mp3 2>/dev/null
    cmp -s "$work/tagged.wav" "$work/plain.wav" ||
        fail "track $n decodes otherwise than without ReplayGain"
done

begin "files in the way are refused before anything is ripped; --overwrite replaces them"
printf 'earlier' >out/p2.mp3
printf 'mine' >out/p3.wav
batch --device three.cue --dir out --full --playlist
expect_status 2
expect_said "in the way: out/p2.mp3"
expect_said "in the way: out/p3.wav"
expect_said "--overwrite replaces them"
expect_files out p2.mp3 p3.wav
[[ $(cat out/p2.mp3) == earlier && $(cat out/p3.wav) == mine ]] || fail "a file in the way changed"
batch --device three.cue --dir out --full --overwrite
expect_status 0
expect_files out p1.mp3 p2.mp3 p3.mp3
expect_samples out/p2.mp3 88200

begin "a run stopped while it encodes leaves the earlier MP3 of that name whole"
disc slow 90
printf 'earlier' >out/p1.mp3
"$tonvale" --batch --no-lookup --prefix p --no-log --device slow.cue --dir out --full --overwrite \
    >"$work/log" 2>"$work/err" &
pid=$!
wait_for 60 compgen -G "out/p1.mp3.*.part" >/dev/null || fail "the encode never got going"
kill -INT $pid
wait $pid
status=$?
expect_status 130
[[ $(cat out/p1.mp3) == earlier ]] || fail "the earlier p1.mp3 was replaced"
compgen -G "out/*.part" >/dev/null && fail "a partial file was left: $(ls out)"
expect_files out p1.mp3 p1.wav

# ---------------------------------------------------------------------------
# Images as other tools write them: hand-written sheets over the generated
# audio, ripped whole; each WAV must hold exactly the track's bytes.
disc source 2,3
head -c 352800 source.bin >t1.bin
tail -c 529200 source.bin >t2.bin
dd if=t1.bin of=t1.be conv=swab status=none
dd if=t2.bin of=t2.be conv=swab status=none
mkdir -p sheets/elsewhere
cp t1.bin t2.bin t1.be t2.be sheets/
printf 'decoy' >data.bin  # a .toc must not read the current folder's data.bin
rip_compare() {  # rip_compare NAME SHEET
    begin "image written by another tool: $1"
    batch --device "$2" --dir out --full --keep-wav
    expect_status 0
    tail -c +45 out/p1.wav | cmp -s - t1.bin || fail "track 1 differs from its source"
    tail -c +45 out/p2.wav | cmp -s - t2.bin || fail "track 2 differs from its source"
}
printf '\xef\xbb\xbfREM made by hand\r\nfile "t1.bin" binary\r\n  track 01 audio\r\n    index 01 00:00:00\r\nfile "t2.bin" binary\r\n  track 02 audio\r\n\tindex 01 00:00:00\r\n' \
    >sheets/split.cue
rip_compare "one file per track, BOM, CRLF, lower case" sheets/split.cue
printf 'FILE "t1.be" MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE "t2.be" MOTOROLA\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n' \
    >sheets/motorola.cue
rip_compare "big-endian files (MOTOROLA)" sheets/motorola.cue
printf 'CD_DA\nTRACK AUDIO\nFILE "t1.be" 0 00:02:00\nTRACK AUDIO\nFILE "t2.be" 0 00:03:00\n' \
    >sheets/raw.toc
rip_compare ".toc raw audio (big-endian) opened from another folder" sheets/raw.toc
printf 'CD_DA\nTRACK AUDIO\nSWAP\nFILE "t1.bin" 0 00:02:00\nTRACK AUDIO\nSWAP\nFILE "t2.bin" 0 00:03:00\n' \
    >sheets/swap.toc
rip_compare ".toc with SWAP" sheets/swap.toc
printf 'FILE "T1.BIN" BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nFILE "T2.Bin" BINARY\nTRACK 02 AUDIO\nINDEX 01 00:00:00\n' \
    >sheets/case.cue
rip_compare "file names in another case, taken and said so" sheets/case.cue
expect_said "note: case.cue: \`t1.bin\` stands for \`T1.BIN\`, named by the sheet"

# Images that cannot be read are refused before anything is made, saying why.
refuse_image() {  # refuse_image NAME SHEET MESSAGE
    begin "image refused: $1"
    rm -rf "$work/never"
    batch --device "$2" --dir "$work/never" --full
    expect_status 3
    expect_said "$3"
    [[ -e "$work/never" ]] && fail "the output folder was made"
}
printf 'FILE "t1.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  FROBNICATE\n' \
    >sheets/unknown.cue
refuse_image "an unknown command" sheets/unknown.cue "line 4"
printf 'FILE "gone.bin" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >sheets/missing.cue
refuse_image "a missing file" sheets/missing.cue "gone.bin"
sox -n -r 48000 -c 2 -b 16 sheets/fast.wav trim 0 1
printf 'FILE "fast.wav" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n' >sheets/fast.cue
refuse_image "a 48000 Hz WAVE file" sheets/fast.cue "48000"
printf 'CD_DA\nTRACK AUDIO\nFILE "t1.bin" 0 00:40:00\n' >sheets/short.toc
refuse_image "a .toc longer than its file" sheets/short.toc "t1.bin"

# ---------------------------------------------------------------------------
# Damaged Nero images, audio files cut short, a response file far too large.

# poke FILE OFFSET BYTES...: writes the bytes (hex) over FILE at OFFSET.
poke() {
    local file=$1 offset=$2
    shift 2
    local hex
    hex=$(printf '\\x%s' "$@")
    printf "$hex" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}
be32() { printf '%02x %02x %02x %02x' $(($1 >> 24 & 255)) $(($1 >> 16 & 255)) $(($1 >> 8 & 255)) $(($1 & 255)); }
"$make_disc" "$work/nrg.nrg" 3,2 --nrg >/dev/null || fail "cannot make nrg.nrg"
nrg_size=$(stat -c %s nrg.nrg)
nrg_table=$(tail -c 8 nrg.nrg | od -An -tx1 | tr -d ' \n')
nrg_table=$((16#$nrg_table))
cuex_size=$(dd if=nrg.nrg bs=1 skip=$((nrg_table + 4)) count=4 status=none | od -An -tx1 | tr -d ' \n')
daox_at=$((nrg_table + 8 + 16#$cuex_size))

begin "a Nero image that holds rips whole"
batch --device nrg.nrg --dir out --full
expect_status 0
expect_files out p1.mp3 p2.mp3

# refuse_nrg NAME MESSAGE OFFSET BYTES...: the image with those bytes changed
# is refused before libcdio reads it, naming the file and the reason.
refuse_nrg() {
    local name=$1 message=$2 offset=$3
    shift 3
    begin "damaged Nero image refused: $name"
    cp nrg.nrg bad.nrg
    poke bad.nrg "$offset" "$@"
    rm -rf "$work/never"
    batch --device bad.nrg --dir "$work/never" --full
    expect_status 3
    expect_said "\`bad.nrg\`: $message"
    [[ -e "$work/never" ]] && fail "the output folder was made"
}
refuse_nrg "CUEX size past the table" "chunk \`CUEX\` at byte $nrg_table is 2147483632 bytes long" \
    $((nrg_table + 4)) 7f ff ff f0
refuse_nrg "CUEX size one entry short" "chunk \`CUEX\` at byte $nrg_table: is $((16#$cuex_size - 8)) bytes" \
    $((nrg_table + 4)) $(be32 $((16#$cuex_size - 8)))
refuse_nrg "DAOX size shorter than its tracks" "chunk \`DAOX\` at byte $daox_at: is 30 bytes, too short for 2 track records" \
    $((daox_at + 4)) 00 00 00 1e
refuse_nrg "table offset past the end" "its chunk table offset" \
    $((nrg_size - 8)) 00 00 00 01 00 00 00 00
refuse_nrg "table offset 0" "its chunk table at byte 0 runs $nrg_size bytes to the end, more than 65536" \
    $((nrg_size - 8)) 00 00 00 00 00 00 00 00
refuse_nrg "unknown chunk id" "chunk \`XXXX\` at byte $nrg_table: an unknown chunk id" \
    "$nrg_table" 58 58 58 58

# A WAVE, AIFF or FLAC file cut short: its missing end is an unreadable
# stretch where the audio stops, the run says so and fails; the tracks
# before it are whole.
"$make_disc" "$work/nine.cue" 9 >/dev/null || fail "cannot make nine"
mkdir -p cut
for kind in wav aiff flac; do
    case $kind in
        wav) sox -t raw -r 44100 -e signed -b 16 -c 2 -L nine.bin cut/nine.wav; type=WAVE ;;
        aiff) sox -t raw -r 44100 -e signed -b 16 -c 2 -L nine.bin cut/nine.aiff; type=AIFF ;;
        flac) flac -s --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 \
            --sample-rate=44100 -o cut/nine.flac nine.bin; type=FLAC ;;
    esac
    # 5.67 s of the WAVE's audio; the same share of the others.
    head -c $(($(stat -c %s "cut/nine.$kind") * 1000000 / $(stat -c %s cut/nine.wav))) \
        "cut/nine.$kind" >"cut/cut.$kind"
    printf 'FILE "cut.%s" %s\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n    INDEX 01 00:03:00\n  TRACK 03 AUDIO\n    INDEX 01 00:05:00\n' \
        "$kind" "$type" >"cut/$kind.cue"
    begin "a file cut short ($type) is missing audio, not a shorter disc"
    batch --device "cut/$kind.cue" --dir out --full
    expect_status 1
    expect_said "track 3: written with 1 unreadable stretch"
    expect_said "1 of 3 audio tracks"
    grep -q "track [12]: written with" "$work/err" && fail "tracks 1 and 2 were not whole"
    expect_files out p1.mp3 p2.mp3 p3.mp3
done

begin "a BINARY file that ends inside a frame is said, and ripped"
cp three.bin odd.bin
printf 'tail' >>odd.bin
sed 's/three\.bin/odd.bin/' three.cue >odd.cue
batch --device odd.cue --dir out --full
expect_status 0
expect_said "note: odd.cue: \`odd.bin\` ends 4 bytes into a 2352-byte sector, which is padded with silence"
expect_files out p1.mp3 p2.mp3 p3.mp3

begin "a 2 GB AccurateRip response is refused at once, unread"
truncate -s 2G huge.bin
rm -rf "$work/never"
started=$(date +%s%N)
batch --device three.cue --dir "$work/never" --full --accuraterip huge.bin
elapsed_ms=$((($(date +%s%N) - started) / 1000000))
expect_status 2
expect_said "huge.bin: 2147483648 bytes, too large for an AccurateRip response (at most 1048576)"
((elapsed_ms < 5000)) || fail "took $elapsed_ms ms"
[[ -e "$work/never" ]] && fail "the output folder was made"
rm -f huge.bin

# Hostile .toc sheets over a tiny file: numbers too long for 64 bits once
# ended the program (exit 134), counts whose bytes wrap round ripped the
# wrong audio with exit 0. Each is refused with its line and reason, nothing
# is made, and the sheet's folder holds what it held.
mkdir -p hostile
head -c 23520 t1.bin >hostile/tiny.bin
refuse_toc() { # refuse_toc NAME TRACK-TEXT MESSAGE
    printf 'CD_DA\nTRACK AUDIO\n%s\n' "$2" >hostile/h.toc
    refuse_image "hostile .toc: $1" hostile/h.toc "h.toc: $3"
    expect_files hostile h.toc tiny.bin
}
refuse_toc "a byte offset too long for 64 bits" 'FILE "tiny.bin" #99999999999999999999999 0' \
    'line 3: `#99999999999999999999999` is too large a number'
refuse_toc "a length too long for 64 bits" 'FILE "tiny.bin" 0 99999999999999999999' \
    'line 3: `99999999999999999999` is too large a number'
refuse_toc "a silence too long for 64 bits" 'SILENCE 99999999999999999999999' \
    'line 3: `99999999999999999999999` is too large a number'
refuse_toc "a start whose bytes wrap to byte 0" 'FILE "tiny.bin" 4611686018427387904' \
    'line 3: `4611686018427387904` is too large: its bytes do not fit in 64 bits'
refuse_toc "a length whose bytes wrap to one frame" 'FILE "tiny.bin" 0 4611686018427387905' \
    'line 3: `4611686018427387905` is too large: its bytes do not fit in 64 bits'
refuse_toc "a silence whose bytes wrap to nothing" 'SILENCE 18446744073709551615' \
    'line 3: `18446744073709551615` is too large: its bytes do not fit in 64 bits'
refuse_toc "a silence longer than a disc" 'SILENCE 100:00:01' \
    'line 3: `100:00:01` is longer than the 100 minutes a disc holds'
refuse_toc "START after everything" $'FILE "tiny.bin" 0\nSTART' \
    'line 2: START lies at or beyond the end of the track'
refuse_toc "a quoted string left open" 'FILE "tiny.bin 0' 'line 3: a quoted string is not closed'
refuse_toc "a CD_TEXT item without its value" $'CD_TEXT { LANGUAGE 0 { TITLE } }\nFILE "tiny.bin" 0' \
    'line 3: CD_TEXT item `TITLE` has no value'

# A pregap is frames of the track's own sectors: two seconds before a
# 2048-byte data track are 150 frames, so the audio track after its 300
# sectors starts at frame 450 and the disc ends 150 frames later.
begin ".toc: a data track's PREGAP takes 150 frames, the log's table agrees"
head -c $((300 * 2048)) /dev/zero >hostile/data.iso
printf 'CD_ROM\nTRACK MODE1\nPREGAP 00:02:00\nDATAFILE "data.iso"\nTRACK AUDIO\nFILE "../sheets/t1.be" 0\n' \
    >hostile/pregap.toc
batch --device hostile/pregap.toc --dir out --full --keep-wav --log
expect_status 0
expect_said "track 1: skipped: a data track"
expect_files out p.log p2.mp3 p2.wav
tail -c +45 out/p2.wav | cmp -s - t1.bin || fail "track 2 differs from its source"
for want in "  Track 1: data, frames 150-449 (300 frames, 0:04.000)" \
    "  Track 2: audio, frames 450-599 (150 frames, 0:02.000)" "  Lead-out: frame 600"; do
    grep -qxF "$want" out/p.log || fail "the log lacks \"$want\": $(sed -n '/^Table/,/^$/p' out/p.log)"
done

# A byte-order mark before a line break or a comment is no part of the sheet.
printf '\xef\xbb\xbf\r\nCD_DA\r\nTRACK AUDIO\r\nFILE "t1.be" 0 00:02:00\r\nTRACK AUDIO\r\nFILE "t2.be" 0\r\n' \
    >sheets/bom-break.toc
rip_compare ".toc with a byte-order mark, then a line break" sheets/bom-break.toc
printf '\xef\xbb\xbf// by hand\nCD_DA\nTRACK AUDIO\nFILE "t1.be" 0 00:02:00\nTRACK AUDIO\nFILE "t2.be" 0\n' \
    >sheets/bom-comment.toc
rip_compare ".toc with a byte-order mark, then a comment" sheets/bom-comment.toc

# Every output tells the truth: the refusal of files in the way, the files
# beside the tracks (log, playlist, reel), names that clash with the reel's.

begin "files in the way are refused with exit 2 and each named, every time (300 runs)"
# A refusal takes some 20 ms; the race it once lost, about one run in 50.
printf 'earlier' >out/p1.mp3
printf 'mine' >out/p3.wav
bad_runs=0
for ((run = 1; run <= 300; run++)); do
    batch --device three.cue --dir out --sample 1 --fade 0
    if [[ $status != 2 ]] || ! grep -qxF "tonvale: in the way: out/p1.mp3" "$work/err" ||
        ! grep -qxF "tonvale: in the way: out/p3.wav" "$work/err"; then
        bad_runs=$((bad_runs + 1))
        ((bad_runs == 1)) && fail "run $run: exit status $status; said: $(cat "$work/err")"
    fi
done
((bad_runs > 1)) && fail "$bad_runs of 300 runs did not refuse as they should"
expect_files out p1.mp3 p3.wav

begin "the log, the playlist and the reel's files in the way are refused too, when written"
for f in p.log p.m3u8 p-reel.mp3 p-reel.cue p-reel.wav; do printf 'mine' >"out/$f"; done
batch --device three.cue --dir out --sample 1 --fade 0 --log --playlist --reel
expect_status 2
for f in p.log p.m3u8 p-reel.mp3 p-reel.cue p-reel.wav; do expect_said "in the way: out/$f"; done
expect_files out p.log p.m3u8 p-reel.mp3 p-reel.cue p-reel.wav
for f in out/*; do [[ $(cat "$f") == mine ]] || fail "$f changed"; done
# What the run does not write is not in its way, and is left alone.
batch --device three.cue --dir out --sample 1 --fade 0
expect_status 0
expect_files out p.log p.m3u8 p-reel.mp3 p-reel.cue p-reel.wav p1.mp3 p2.mp3 p3.mp3
for f in p.log p.m3u8 p-reel.mp3 p-reel.cue p-reel.wav; do
    [[ $(cat "out/$f") == mine ]] || fail "$f changed by a run that does not write it"
done
# Each one alone is enough to refuse.
for f in p.log p.m3u8 p-reel.cue; do
    rm -f out/*
    printf 'mine' >"out/$f"
    batch --device three.cue --dir out --sample 1 --fade 0 --log --playlist --reel
    expect_status 2
    expect_said "in the way: out/$f"
    expect_files out "$f"
done
batch --device three.cue --dir out --sample 1 --fade 0 --log --playlist --reel --overwrite
expect_status 0
expect_files out p.log p.m3u8 p-reel.mp3 p-reel.cue p1.mp3 p2.mp3 p3.mp3
grep -q '^FILE "p-reel.mp3" MP3$' out/p-reel.cue || fail "--overwrite did not replace p-reel.cue"

# expect_one_second MP3: a 1-second sample (its last read may run on in
# silence by under 26 frames), not a reel of several.
expect_one_second() {
    mpg123 -q -w "$work/decoded.wav" "$1" 2>/dev/null || fail "$1 does not decode"
    local got=$((($(stat -c %s "$work/decoded.wav") - 44) / 4))
    ((got >= 44100 && got < 44100 + 26 * 588)) || fail "$1 decodes to $got samples, not 1 s"
}
# A sheet over three.bin whose first track is titled as the reel is named.
cat >reeltitle.cue <<'SHEET'
PERFORMER "Band"
FILE "three.bin" BINARY
  TRACK 01 AUDIO
    TITLE "reel"
    INDEX 01 00:00:00
  TRACK 02 AUDIO
    TITLE "Two"
    PERFORMER "Guest"
    INDEX 01 00:03:00
  TRACK 03 AUDIO
    INDEX 01 00:05:00
SHEET
begin "a track named as the reel keeps its name; the reel moves aside"
batch --device reeltitle.cue --dir out --sample 1 --fade 0 --name '{prefix}-{title}' --reel \
    --log --playlist
expect_status 0
expect_files out "p-reel.mp3" "p-Two.mp3" "Track 03.mp3" "p-reel (2).mp3" "p-reel (2).cue" \
    p.log p.m3u8
grep -qxF "Reel: out/p-reel (2).mp3" "$work/log" || fail "the reel's place was not said: $(cat "$work/log")"
expect_one_second out/p-reel.mp3
grep -qxF "p-reel.mp3" out/p.m3u8 || fail "the playlist lost the track: $(cat out/p.m3u8)"
grep -q "reel (2)" out/p.m3u8 && fail "the playlist lists the reel: $(cat out/p.m3u8)"
grep -qxF "  Sampler reel: yes, 1 s cross-fades, p-reel (2).mp3" out/p.log ||
    fail "the log names another reel: $(grep 'Sampler reel' out/p.log)"
[[ $(log_value 1 MP3) == "p-reel.mp3, $(stat -c %s out/p-reel.mp3) bytes" ]] ||
    fail "the log's track 1: $(log_value 1 MP3)"
grep -q '^FILE "p-reel (2).mp3" MP3$' "out/p-reel (2).cue" || fail "the reel's sheet names another file"
batch --device reeltitle.cue --dir out/all --sample 1 --fade 0 --name '{prefix}-reel' --reel
expect_status 0
expect_files out/all "p-reel.mp3" "p-reel (2).mp3" "p-reel (3).mp3" "p-reel (4).mp3" "p-reel (4).cue"
for n in "" " (2)" " (3)"; do expect_one_second "out/all/p-reel$n.mp3"; done

begin "the reel's chapters and cue sheet are named from the disc's text"
batch --device reeltitle.cue --dir out --sample 1 --fade 0 --reel
expect_status 0
printf '%s\n' '    TITLE "reel"' '    PERFORMER "Band"' '    TITLE "Two"' '    PERFORMER "Guest"' \
    '    TITLE "Track 3"' '    PERFORMER "Band"' | cmp -s - <(grep -E '^    (TITLE|PERFORMER)' out/p-reel.cue) ||
    fail "the reel's cue sheet: $(cat out/p-reel.cue)"
titles=$(ffprobe -v error -show_chapters -of compact out/p-reel.mp3 | sed -n 's/.*|tag:title=//p')
[[ $titles == $'reel\nTwo\nTrack 3' ]] || fail "the reel's chapters: $titles"

begin "the log says why AccurateRip judged nothing, as standard output does"
batch --device three.cue --dir out --full --log
expect_status 0
read -r id1 id2 freedb < <(sed -n 's/^  AccurateRip: dBAR-003-\(........\)-\(........\)-\(........\)\.bin$/\1 \2 \3/p' out/p.log)
v2=$(log_value 1 "AccurateRip v2")
# r2.bin: another disc's (its first id one more); mine.bin: this disc's.
python3 - "$id1" "$id2" "$freedb" "$v2" <<'PY'
import struct, sys
id1, id2, freedb, v2 = (int(x, 16) for x in sys.argv[1:])
for name, first in (("r2.bin", id1 + 1), ("mine.bin", id1)):
    block = struct.pack("<BIII", 3, first, id2, freedb)
    for confidence, checksum in ((5, v2), (2, 1), (0, 0)):
        block += struct.pack("<BII", confidence, checksum, 0)
    open(name, "wb").write(block)
PY
batch --device three.cue --dir out --full --log --overwrite --accuraterip r2.bin
expect_status 0
note=$(sed -n 's/^AccurateRip: \(r2.bin is not this disc.s response; this disc.s is dBAR-.*\)$/\1/p' "$work/log")
[[ -n $note ]] || fail "standard output does not say whose response r2.bin is: $(cat "$work/log")"
grep -qF "AccurateRip: $note" out/p.log || fail "the log does not say \"$note\": $(grep Summary out/p.log)"
batch --device three.cue --dir out --sample 1 --fade 0 --log --overwrite --accuraterip mine.bin
expect_status 0
samples_note="samples cannot be verified; the database has checksums of whole tracks only"
grep -qxF "AccurateRip: $samples_note" "$work/log" || fail "standard output: $(cat "$work/log")"
grep -qF "; AccurateRip: $samples_note" out/p.log || fail "the log's summary: $(grep Summary out/p.log)"
grep -q "0 accurate, 0 mismatch, 0 not in database" out/p.log && fail "the log counts verdicts never given"

begin "one numbering: a disc numbered from 5 with a data track last"
disc numbered 2,2,2 --first-track 5 --data-track
batch --device numbered.cue --dir out/ --full --log --playlist
expect_status 0
expect_said "track 3: skipped: a data track"
expect_files out p.log p.m3u8 p1.mp3 p2.mp3
grep -q '^  Track 3: data, .*, number 7 on the disc$' out/p.log || fail "the table of contents: $(cat out/p.log)"
[[ $(log_value 3 Rip) == "skipped: a data track" ]] || fail "the log's track 3: $(log_value 3 Rip)"
grep -q '^Track 7$' out/p.log && fail "the log numbers a track otherwise"
grep -qxF "  Output: out/p" out/p.log || fail "the log's output: $(grep Output: out/p.log)"

begin "a 3-frame track is one second long in the playlist, not zero"
disc tiny 0.04,2
batch --device tiny.cue --dir out --full --playlist
expect_status 0
printf '#EXTM3U\n#EXTINF:1,p1.mp3\np1.mp3\n#EXTINF:2,p2.mp3\np2.mp3\n' | cmp -s - out/p.m3u8 ||
    fail "the playlist reads: $(cat out/p.m3u8)"

if [[ $failures -gt 0 ]]; then
    echo "batch_faults: $failures check(s) failed" >&2
    exit 1
fi
echo "batch_faults: all cases passed"
