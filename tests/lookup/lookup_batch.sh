#!/usr/bin/env bash
# The lookups through the real batch mode, every service pointed at a
# stand-in on 127.0.0.1 that this script starts (service_stand_in.py): a disc
# found by disc ID (tags, names, playlist, log, cover, AccurateRip verdicts
# from the fetched response), several releases, found only by table of
# contents, only in gnudb, nowhere; services down, hanging (and Ctrl+C
# during the wait), busy, talking nonsense or answering too much; the cache.
# No request leaves the machine.
#
#   lookup_batch.sh TONVALE MAKE_DISC_IMAGE SERVICE_STAND_IN
set -uo pipefail

if [[ $# -lt 3 ]]; then
    echo "usage: lookup_batch.sh TONVALE MAKE_DISC_IMAGE SERVICE_STAND_IN" >&2
    exit 2
fi
tonvale=$(realpath "$1")
make_disc=$(realpath "$2")
stand_in=$(realpath "$3")

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-lookup.XXXXXX")
server_pid=
stop_server() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
        server_pid=
    fi
}
trap 'stop_server; [[ -n ${KEEP_WORK:-} ]] || rm -rf "$work"' EXIT
cd "$work" || exit 1
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM

failures=0
fail() {
    echo "  FAILED: $*" >&2
    failures=$((failures + 1))
}
for tool in mid3v2 python3 mpg123; do
    command -v "$tool" > /dev/null || { echo "lookup_batch.sh: $tool is missing" >&2; exit 1; }
done

# A disc of three short tracks whose sheet carries CD-Text.
"$make_disc" disc.cue 3,4,5 --seed 7 > /dev/null || exit 1
python3 - <<'EOF'
lines = open("disc.cue").read().splitlines()
out = ['TITLE "Sheet Album"', 'PERFORMER "Sheet Artist"']
for line in lines:
    out.append(line)
    if line.strip().startswith("TRACK"):
        out.append('    TITLE "Sheet Song %s"' % line.split()[1].lstrip("0"))
open("disc.cue", "w").write("\n".join(out) + "\n")
EOF

# The disc's IDs and checksums, from a run that asks nothing.
"$tonvale" --batch --no-lookup --full --dir ids --device disc.cue > /dev/null 2>&1 ||
    { echo "lookup_batch.sh: the run without lookups failed" >&2; exit 1; }
log=$(ls ids/*.log)
disc_id=$(sed -n 's/^  MusicBrainz: //p' "$log")
ar_file=$(sed -n 's/^  AccurateRip: \(dBAR.*\)$/\1/p' "$log")
[[ -n $disc_id && -n $ar_file ]] || { echo "lookup_batch.sh: no disc IDs in $log" >&2; exit 1; }

# The answers the stand-in gives: MusicBrainz JSON, a gnudb record, a
# picture, the disc's AccurateRip response holding its true checksums.
python3 - "$disc_id" "$ar_file" "$log" <<'EOF'
import json, re, struct, sys
disc_id, ar_file, log = sys.argv[1:4]
def release(mbid, title, disc, country="GB", fmt="CD"):
    tracks = [{"position": i, "number": str(i), "title": "%s %d" % (title, i),
               "recording": {"id": "0000000%d-aaaa-bbbb-cccc-dddddddddddd" % i,
                             "isrcs": ["GBAAA990000%d" % i]}} for i in (1, 2, 3)]
    return {"id": mbid, "title": title, "date": "2003-04-05", "country": country,
            "barcode": "5012345678900", "status": "Official",
            "artist-credit": [{"name": "Net Artist", "joinphrase": " & "},
                              {"name": "Friend", "joinphrase": ""}],
            "media": [{"position": 1, "format": fmt, "discs": [{"id": disc}],
                       "track-count": 3, "tracks": tracks}]}
A = "aaaaaaaa-1111-2222-3333-444444444444"
B = "bbbbbbbb-1111-2222-3333-444444444444"
C = "cccccccc-1111-2222-3333-444444444444"
json.dump({"id": disc_id, "releases": [release(A, "Net Album", disc_id)]}, open("one.json", "w"))
json.dump({"id": disc_id, "releases": [release(B, "Other Disc", "xxxxxxxxxxxxxxxxxxxxxxxxxxx-"),
                                       release(A, "Net Album", disc_id),
                                       release(C, "Import", disc_id, "JP")]},
          open("several.json", "w"))
json.dump({"release-count": 1, "releases": [release(A, "Fuzzy Album", "yyyyyyyyyyyyyyyyyyyyyyyyyyy-")]},
          open("toc.json", "w"))
open("cover.jpg", "wb").write(b"\xff\xd8\xff\xe0" + bytes(range(256)) * 8 + b"\xff\xd9")
sums = [int(m, 16) for m in re.findall(r"^  AccurateRip v1: ([0-9a-f]{8})", open(log).read(), re.M)]
ids = re.match(r"dBAR-(\d{3})-([0-9a-f]{8})-([0-9a-f]{8})-([0-9a-f]{8})\.bin", ar_file)
n, id1, id2, cddb = int(ids.group(1)), *(int(ids.group(i), 16) for i in (2, 3, 4))
body = struct.pack("<BIII", n, id1, id2, cddb)
for s in sums:
    body += struct.pack("<BII", 9, s, 0)
open("ar.bin", "wb").write(body)
open("query.txt", "w").write("200 rock 1a2b3c4d Gnu Artist / Gnu Album\r\n")
open("read.txt", "w").write("210 rock 1a2b3c4d\r\n# xmcd\r\nDTITLE=Gnu Artist / Gnu Album\r\n"
                            "DYEAR=1999\r\nDGENRE=Rock\r\nTTITLE0=Gnu One\r\nTTITLE1=Gnu Two\r\n"
                            "TTITLE2=Gnu Three\r\nEXTD=\r\n.\r\n")
open("garbage.json", "w").write('{"releases": [{"id": 12, "media": "no"}, tru')
EOF

# routes NAME ENTRY...: writes routes-NAME.json from route entries given as
# JSON.
routes() {
    local name=$1
    shift
    local IFS=,
    echo "[$*]" > "routes-$name.json"
}
mb_id='"path": "/ws/2/discid/'"$disc_id"'"'
mb_toc='"path": "/ws/2/discid/-"'
ar='"prefix": "/accuraterip/"'
caa='"prefix": "/release/"'

# serve ROUTES: (re)starts the stand-in on them; $port is its port.
serve() {
    stop_server
    rm -f port requests
    python3 "$stand_in" --routes "routes-$1.json" --port-file port --log requests &
    server_pid=$!
    for _ in $(seq 100); do
        [[ -s port ]] && break
        sleep 0.05
    done
    port=$(cat port)
    [[ -n $port ]] || { echo "lookup_batch.sh: the stand-in did not start" >&2; exit 1; }
}

# rip [OPTIONS...]: one batch run with every service at the stand-in; stdout
# in out.txt, stderr in err.txt, exit status in $status.
rip() {
    rm -rf out
    local url="http://127.0.0.1:$port"
    XDG_CACHE_HOME="$work/cache" "$tonvale" --batch --full --dir out --prefix t \
        --musicbrainz-server "$url" --gnudb-server "$url" --coverart-server "$url" \
        --accuraterip-server "$url" "$@" --device disc.cue > out.txt 2> err.txt
    status=$?
}
begin() {
    echo "case: $1"
    rm -rf "$work/cache"
}
expect_status() {
    [[ $status -eq $1 ]] || fail "exit status $status, not $1: $(cat err.txt)"
}
said() {  # said FILE TEXT
    grep -qF -- "$2" "$1" || fail "$1 does not say \"$2\": $(cat "$1")"
}
not_said() {
    ! grep -qF -- "$2" "$1" || fail "$1 says \"$2\""
}
tag() {  # tag FILE FRAME: the frame's value as mid3v2 lists it
    mid3v2 -l "$1" | sed -n "s/^$2=//p"
}
asked() {  # asked PATH-PREFIX: how many requests started with it
    grep -c "^GET $1" requests || true
}

begin "found by disc ID: text, cover and AccurateRip from the network"
routes found "{$mb_id, \"body_file\": \"one.json\"}" \
    "{$caa, \"status\": 307, \"headers\": {\"Location\": \"http://127.0.0.1:{port}/img/front.jpg\"}}" \
    '{"path": "/img/front.jpg", "body_file": "cover.jpg"}' "{$ar, \"body_file\": \"ar.bin\"}"
serve found
rip --name '{nn} {artist} - {title}'
expect_status 0
for n in 1 2 3; do
    f="out/0$n Net Artist & Friend - Net Album $n.mp3"
    [[ -f $f ]] || { fail "no $f: $(ls out)"; continue; }
    [[ $(tag "$f" TIT2) == "Net Album $n" ]] || fail "title of track $n: $(tag "$f" TIT2)"
    [[ $(tag "$f" TALB) == "Net Album" ]] || fail "album of track $n"
    [[ $(tag "$f" TSRC) == "GBAAA990000$n" ]] || fail "ISRC of track $n"
    frames=$(mid3v2 -l "$f")
    grep -q "^APIC=" <<< "$frames" || fail "no cover in track $n"
    grep -q "aaaaaaaa-1111-2222-3333-444444444444" <<< "$frames" ||
        fail "no release MBID in track $n"
    mpg123 -q -w /dev/null "$f" 2> /dev/null || fail "track $n does not decode"
done
cmp -s out/cover.jpg cover.jpg || fail "cover.jpg is not the release's front cover"
said out/t.m3u8 "Net Album 2"
said out/t.log "aaaaaaaa-1111-2222-3333-444444444444"
said out/t.log "Text from: MusicBrainz (release aaaaaaaa-1111-2222-3333-444444444444)"
said out.txt "Cover: out/cover.jpg"
said out.txt "accurately ripped (confidence 9)"
[[ $(asked /ws/2/discid/) -eq 1 ]] || fail "MusicBrainz asked $(asked /ws/2/discid/) times"
[[ $(asked /~cddb) -eq 0 ]] || fail "gnudb asked though MusicBrainz knew the disc"
grep -q "^GET /ws/2/discid/.* Tonvale/[0-9.]* (" requests || fail "no User-Agent: $(cat requests)"

begin "the cache: a second run asks nothing"
rip
first=$(wc -l < requests)
rip --overwrite
expect_status 0
[[ $(wc -l < requests) -eq $first ]] || fail "the second run asked again: $(tail -n +$((first + 1)) requests)"
said out.txt "accurately ripped (confidence 9)"
[[ $(tag out/t1.mp3 TIT2) == "Net Album 1" ]] || fail "title from the cache"

begin "several releases: the first with the disc taken, the others listed, --release picks"
routes several "{$mb_id, \"body_file\": \"several.json\"}"
serve several
rip
expect_status 0
[[ $(tag out/t1.mp3 TIT2) == "Net Album 1" ]] || fail "not the first release with the disc"
said out.txt "bbbbbbbb-1111-2222-3333-444444444444"
said out.txt "cccccccc-1111-2222-3333-444444444444"
said out.txt "--release"
rip --release cccccccc-1111-2222-3333-444444444444
[[ $(tag out/t1.mp3 TIT2) == "Import 1" ]] || fail "--release did not pick: $(tag out/t1.mp3 TIT2)"

begin "found only by table of contents"
routes bytoc "{$mb_toc, \"body_file\": \"toc.json\"}"
serve bytoc
rip
expect_status 0
[[ $(tag out/t2.mp3 TIT2) == "Fuzzy Album 2" ]] || fail "no text by table of contents"
said out/t.log "by table of contents"

begin "found only in gnudb; the submission link printed"
python3 - <<'EOF'
import json
json.dump([{"prefix": "/~cddb/cddb.cgi", "sequence": [
    {"body_file": "query.txt"}, {"body_file": "read.txt"}]}], open("routes-gnudb.json", "w"))
EOF
serve gnudb
rip
expect_status 0
said out.txt "/cdtoc/attach?id=$disc_id"
[[ $(tag out/t3.mp3 TIT2) == "Gnu Three" ]] || fail "no gnudb title: $(tag out/t3.mp3 TIT2)"
[[ $(tag out/t3.mp3 TPE1) == "Gnu Artist" ]] || fail "no gnudb artist"
grep -q "^GET /~cddb/cddb.cgi?cmd=cddb+query+" requests || fail "no gnudb query: $(cat requests)"
[[ ! -e out/cover.jpg ]] || fail "a cover without a release"
said out.txt "AccurateRip: the disc is not in the database"
not_said out.txt "not this disc's response"

begin "found nowhere: the disc's CD-Text kept"
routes nowhere
serve nowhere
rip
expect_status 0
[[ $(tag out/t2.mp3 TIT2) == "Sheet Song 2" ]] || fail "CD-Text lost: $(tag out/t2.mp3 TIT2)"
said out.txt "/cdtoc/attach?id=$disc_id"
said out/t.log "CD-Text"

# Each fault is a note; the rip is complete and exits as without lookups.
fault() {  # fault NAME EXPECTED-NOTE ROUTE...
    local name=$1 note=$2
    shift 2
    begin "$name"
    routes "$name" "$@"
    serve "$name"
    local started=$SECONDS
    rip
    expect_status 0
    said err.txt "$note"
    for n in 1 2 3; do
        mpg123 -q -w /dev/null "out/t$n.mp3" 2> /dev/null || fail "track $n not whole"
    done
    [[ $(tag out/t1.mp3 TIT2) == "Sheet Song 1" ]] || fail "CD-Text not kept"
    echo "  took $((SECONDS - started)) s"
}
fault "garbage JSON" "MusicBrainz: the answer did not read" "{$mb_id, \"body_file\": \"garbage.json\"}"
fault "an oversized body" "MusicBrainz: the answer was larger than" "{$mb_id, \"huge\": 20000000}"
fault "a redirect loop" "MusicBrainz: too many redirects" \
    "{$mb_id, \"status\": 302, \"headers\": {\"Location\": \"/ws/2/discid/$disc_id\"}}"
fault "a service that hangs" "MusicBrainz: timed out" "{$mb_id, \"hang\": true}"

begin "Ctrl+C during a lookup that hangs ends the run at once"
routes hang "{$mb_id, \"hang\": true}"
serve hang
rm -rf out
XDG_CACHE_HOME="$work/cache" "$tonvale" --batch --full --dir out --prefix t \
    --musicbrainz-server "http://127.0.0.1:$port" --device disc.cue > out.txt 2> err.txt &
pid=$!
for _ in $(seq 200); do
    grep -q "^GET /ws/2/discid/" requests 2> /dev/null && break
    sleep 0.05
done
started=$(date +%s%N)
kill -INT $pid
wait $pid
status=$?
took=$((($(date +%s%N) - started) / 1000000))
expect_status 130
((took < 3000)) || fail "the run took $took ms to end after Ctrl+C"
# The log of the stopped run at most: no track was read.
[[ -z $(ls out 2> /dev/null | grep -v '^t\.log$') ]] || fail "files after Ctrl+C: $(ls out)"

begin "busy (503), then an answer"
python3 - "$disc_id" <<'EOF'
import json, sys
json.dump([{"path": "/ws/2/discid/" + sys.argv[1], "sequence": [
    {"status": 503, "headers": {"Retry-After": "1"}, "body": "slow down"},
    {"body_file": "one.json"}]}], open("routes-busy.json", "w"))
EOF
serve busy
rip --no-cover
expect_status 0
[[ $(tag out/t1.mp3 TIT2) == "Net Album 1" ]] || fail "not asked again after the 503"
[[ $(asked "/ws/2/discid/$disc_id") -eq 2 ]] || fail "asked $(asked "/ws/2/discid/$disc_id") times"
[[ $(asked /release/) -eq 0 ]] || fail "the cover was asked for with --no-cover"
[[ ! -e out/cover.jpg ]] || fail "cover.jpg with --no-cover"

begin "every service down"
stop_server
port=1
rip
expect_status 0
said err.txt "note: MusicBrainz:"
said err.txt "note: AccurateRip:"
[[ $(tag out/t1.mp3 TIT2) == "Sheet Song 1" ]] || fail "CD-Text not kept"

begin "lookups off: nothing asked"
routes found2 "{$mb_id, \"body_file\": \"one.json\"}"
serve found2
rip --no-lookup
expect_status 0
[[ ! -s requests ]] || fail "asked with --no-lookup: $(cat requests)"

if ((failures > 0)); then
    echo "lookup_batch.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "lookup_batch.sh: all cases passed"
