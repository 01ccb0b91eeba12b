#!/usr/bin/env bash
# The drive named and its read offset found and remembered, through the real
# program and the drive stand-in: --find-offset on drives that read +667 and
# -30 samples late, the offset kept in Tonvale.ini for the drive's model, a
# plain rip that takes it (the log says where it came from, AccurateRip
# agrees, the audio is the disc's byte for byte), and --offset winning.
#
# Without a response file it is fetched from a stand-in of the AccurateRip
# database on 127.0.0.1, and kept in the cache.
#
#   offset.sh TONVALE MAKE_DISC_IMAGE LIBDRIVE_STANDIN
stand_in=$(realpath "$(dirname "$0")/../lookup/service_stand_in.py")
source "$(dirname "$0")/drive_support.sh"
command -v python3 >/dev/null || fail "python3 is missing (tools/install-deps.sh installs it)"

# The program on the disc image itself: what the disc holds.
image() { "$tonvale" --batch --no-lookup --device disc.cue --prefix p "$@" >said 2>err; status=$?; }
# The program against the stand-in drive holding the same disc, read
# STANDIN_OFFSET samples off.
drive() {
    env LD_PRELOAD="$standin" STANDIN_DEVICE=/dev/sr0 STANDIN_CUE="$work/disc.cue" \
        STANDIN_INQUIRY="ACME    |CD-9000 Pro     |2.01" "$tonvale" --batch --no-lookup --device /dev/sr0 --prefix p \
        "$@" >said 2>err
    status=$?
}
expect_status() {
    [[ $status == "$1" ]] || fail "exit status $status, not $1: $(cat said err)"
}
expect_said() {
    grep -qxF -- "$1" said err || fail "did not say \"$1\": $(cat said err)"
}
# The value of "  Key: value" in the log's track N section, or its settings
# with N = settings.
log_value() {
    local section=$1 key=$2
    [[ $section == settings ]] && section=Settings || section="Track $section"
    awk -v s="$section" -v k="  $key: " '
        /^[^ ]/ { inside = ($0 == s) }
        inside && index($0, k) == 1 { print substr($0, length(k) + 1); exit }' out/p.log
}

# Whether WAV file A holds the audio of B: byte for byte, but for the EDGE
# samples that lie outside the disc for a drive reading EDGE samples off
# (the first ones when negative, the last ones when positive), which it rips
# as silence.
same_audio() {
    python3 - "$@" <<'PY'
import sys
a, b = (open(name, "rb").read() for name in sys.argv[1:3])
edge = int(sys.argv[3]) * 4
if len(a) != len(b) or a[:44] != b[:44]:
    sys.exit(1)
a, b = a[44:], b[44:]
if edge < 0:
    same = a[:-edge] == bytes(-edge) and a[-edge:] == b[-edge:]
elif edge > 0:
    same = a[-edge:] == bytes(edge) and a[:-edge] == b[:-edge]
else:
    same = a == b
sys.exit(0 if same else 1)
PY
}

"$make_disc" "$work/disc.cue" 6,5,7 --seed 11 >/dev/null || fail "cannot make the disc"

# The response of the disc: its ids and every track's v1 sum in one pressing,
# the v2 sums in another, taken from a rip of the image itself.
image --dir truth --full --keep-wav --log
[[ $status == 0 ]] || fail "the image did not rip: $(cat err)"
read -r id1 id2 freedb < <(sed -n 's/^  AccurateRip: dBAR-003-\(........\)-\(........\)-\(........\)\.bin$/\1 \2 \3/p' truth/p.log)
sums=()
for n in 1 2 3; do
    sums+=("$(sed -n "/^Track $n\$/,/^\$/s/^  AccurateRip v1: \(........\).*/\1/p" truth/p.log)")
    sums+=("$(sed -n "/^Track $n\$/,/^\$/s/^  AccurateRip v2: \(........\).*/\1/p" truth/p.log)")
done
python3 - "$id1" "$id2" "$freedb" "${sums[@]}" >response.bin <<'PY'
import struct, sys
id1, id2, freedb, *sums = (int(x, 16) for x in sys.argv[1:])
for version in (0, 1):
    block = struct.pack("<BIII", 3, id1, id2, freedb)
    for track in range(3):
        block += struct.pack("<BII", 7, sums[2 * track + version], 0)
    sys.stdout.buffer.write(block)
PY
# The same disc's ids with sums no rip gives.
python3 - "$id1" "$id2" "$freedb" >wrong.bin <<'PY'
import struct, sys
id1, id2, freedb = (int(x, 16) for x in sys.argv[1:])
block = struct.pack("<BIII", 3, id1, id2, freedb)
for track in range(3):
    block += struct.pack("<BII", 7, 0x12345678 + track, 0)
sys.stdout.buffer.write(block)
PY

for offset in +667 -30; do
    n=${offset#+}
    begin "--find-offset on a drive reading $offset samples off, then a rip without --offset"
    rm -f Tonvale.ini
    printf '[Settings]\nPrefix=p\n' >Tonvale.ini
    export STANDIN_OFFSET=$n
    drive --find-offset --accuraterip response.bin
    expect_status 0
    expect_said "Drive: ACME CD-9000 Pro (revision 2.01)"
    expect_said "Read offset $offset: 3 of 3 tracks agree with AccurateRip (confirmed by v2)"
    { grep -qxF "[DriveOffsets]" Tonvale.ini && grep -Eqx -- "ACME CD-9000 Pro ?= ?$n" Tonvale.ini; } ||
        fail "not remembered: $(cat Tonvale.ini)"
    grep -Eqx "Prefix ?= ?p" Tonvale.ini || fail "the settings were not kept: $(cat Tonvale.ini)"
    [[ -z $(ls out) ]] || fail "--find-offset wrote files: $(ls out)"

    drive --dir out --full --keep-wav --log --accuraterip response.bin
    expect_status 0
    expect_said "Drive: ACME CD-9000 Pro (revision 2.01)"
    expect_said "Read offset: $offset, found earlier for this drive model"
    [[ $(log_value settings "Read offset") == "$n samples" ]] ||
        fail "the log's offset: $(log_value settings "Read offset")"
    [[ $(log_value settings "Read offset from") == "found earlier for this drive model" ]] ||
        fail "the log's offset source: $(log_value settings "Read offset from")"
    grep -qxF "Drive: ACME CD-9000 Pro (revision 2.01)" out/p.log || fail "the log names no drive"
    for t in 1 2 3; do
        [[ $(log_value $t "AccurateRip v1") == *"accurately ripped (confidence 7)" ]] ||
            fail "track $t: $(log_value $t "AccurateRip v1")"
        edge=0
        ((t == 1 && n < 0)) && edge=$n
        ((t == 3 && n > 0)) && edge=$n
        same_audio out/p$t.wav truth/p$t.wav "$edge" || fail "track $t is not the disc's audio"
    done

    begin "--offset wins over the offset found for the drive model ($offset)"
    drive --dir out --full --keep-wav --log --offset 0
    expect_status 0
    [[ $(log_value settings "Read offset from") == "given with --offset" ]] ||
        fail "the log's offset source: $(log_value settings "Read offset from")"
    cmp -s out/p2.wav truth/p2.wav && fail "--offset 0 was not taken"
done
unset STANDIN_OFFSET

begin "a drive model not found before takes the ReadOffset key"
printf '[Settings]\nPrefix=p\nReadOffset=-30\n[DriveOffsets]\nOTHER DRIVE=667\n' >Tonvale.ini
STANDIN_OFFSET=-30 drive --dir out --full --keep-wav --log
expect_status 0
[[ $(log_value settings "Read offset from") == "the ReadOffset key" ]] ||
    fail "the log's offset source: $(log_value settings "Read offset from")"
cmp -s out/p2.wav truth/p2.wav || fail "the ReadOffset key was not taken"

begin "no offset agrees: said, exit 1, nothing remembered"
printf '[Settings]\nPrefix=p\n' >Tonvale.ini
STANDIN_OFFSET=667 drive --find-offset --accuraterip wrong.bin
expect_status 1
grep -q "^tonvale: no read offset found: " err || fail "did not say so: $(cat said err)"
grep -q DriveOffsets Tonvale.ini && fail "something was remembered: $(cat Tonvale.ini)"

begin "--find-offset needs a response, and one of this disc"
drive --find-offset
expect_status 2
expect_said "tonvale: --find-offset needs the disc's AccurateRip response (--accuraterip FILE, or lookups on)"
python3 -c 'import struct,sys; sys.stdout.buffer.write(struct.pack("<BIIIBII", 1, 1, 2, 3, 5, 9, 0))' >other.bin
drive --find-offset --accuraterip other.bin
expect_status 1
grep -q "^tonvale: no read offset found: the response is not this disc's" err ||
    fail "did not say so: $(cat said err)"

begin "--find-offset fetches the response when no file is given, once"
printf '[Settings]\nPrefix=p\n' >Tonvale.ini
echo '[{"prefix": "/accuraterip/", "body_file": "response.bin"}]' >routes.json
python3 "$stand_in" --routes routes.json --port-file port \
    --log requests &
server=$!
for _ in $(seq 100); do [[ -s port ]] && break; sleep 0.05; done
for run in first second; do
    XDG_CACHE_HOME="$work/cache" STANDIN_OFFSET=667 drive --find-offset --lookup \
        --accuraterip-server "http://127.0.0.1:$(cat port)"
    expect_status 0
    expect_said "Read offset +667: 3 of 3 tracks agree with AccurateRip (confirmed by v2)"
done
[[ $(grep -c "^GET /accuraterip/" requests) == 1 ]] || fail "not asked once: $(cat requests)"
echo '[]' >routes.json  # the stand-in reads its routes once: a new one for a 404
kill $server; wait $server 2>/dev/null
rm -f port
python3 "$stand_in" --routes routes.json --port-file port \
    --log requests &
server=$!
for _ in $(seq 100); do [[ -s port ]] && break; sleep 0.05; done
XDG_CACHE_HOME="$work/cache-404" drive --find-offset --lookup \
    --accuraterip-server "http://127.0.0.1:$(cat port)"
expect_status 2
expect_said "tonvale: the disc is not in the AccurateRip database"
kill $server; wait $server 2>/dev/null
grep -q DriveOffsets Tonvale.ini || fail "the offset found with the fetched response was not kept"

begin "a disc image names no drive and remembers nothing"
printf '[Settings]\nPrefix=p\n' >Tonvale.ini
image --find-offset --accuraterip response.bin
expect_status 0
expect_said "Read offset 0: 3 of 3 tracks agree with AccurateRip (confirmed by v2)"
grep -q "^Drive:" said && fail "an image was named as a drive: $(cat said)"
grep -q DriveOffsets Tonvale.ini && fail "an image's offset was remembered: $(cat Tonvale.ini)"

finish
