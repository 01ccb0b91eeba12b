#!/usr/bin/env bash
# The window's lookups end to end on a real X server (Xvfb, openbox, real key
# events through xdotool), every service pointed at a stand-in on 127.0.0.1
# that this script starts: a disc that three releases carry brings up the
# release chooser; Down and Return take the second release, whose titles tag
# the files and which Tonvale.ini remembers for the disc, so that the next
# run asks nothing; Escape in the chooser keeps the disc's own text; and
# Stop while MusicBrainz does not answer ends the lookup at once.
#
# Set TONVALE_E2E_SHOTS=DIR to keep screenshots of the steps in DIR.
#
#   window_lookup.sh TONVALE MAKE_DISC_IMAGE SERVICE_STAND_IN
set -uo pipefail

if [[ $# -lt 3 ]]; then
    echo "usage: window_lookup.sh TONVALE MAKE_DISC_IMAGE SERVICE_STAND_IN" >&2
    exit 2
fi

if [[ "${TONVALE_LOOKUP_WINDOW_INSIDE:-}" != 1 ]]; then
    for tool in xvfb-run Xvfb openbox xdotool xprop ss mid3v2 mpg123 python3; do
        command -v "$tool" >/dev/null || {
            echo "window_lookup.sh: FAILED: $tool is missing (tools/install-deps.sh installs it)" >&2
            exit 1
        }
    done
    exec env TONVALE_LOOKUP_WINDOW_INSIDE=1 \
        xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" bash "$0" "$@"
fi

tonvale=$(realpath "$1")
make_disc=$(realpath "$2")
stand_in=$(realpath "$3")
here=$(dirname "$(realpath "$0")")
# Under LeakSanitizer, leaks of the X11 plugin's system libraries are not ours.
export LSAN_OPTIONS="suppressions=$here/x11_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

work=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-window-lookup.XXXXXX")
cd "$work" || exit 1
mkdir -p xdg
chmod 700 xdg

failures=0
fail() {
    echo "  FAILED: $*" >&2
    failures=$((failures + 1))
}
begin() { echo "case: $1"; }
shot() {
    if [[ -n "${TONVALE_E2E_SHOTS:-}" ]]; then
        mkdir -p "$TONVALE_E2E_SHOTS"
        import -window root "$TONVALE_E2E_SHOTS/$1.png" 2>/dev/null
    fi
}

# Runs "$@" every 0.2 s until it succeeds or SECONDS have passed.
wait_for() {  # wait_for SECONDS COMMAND...
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        ((SECONDS < deadline)) || return 1
        sleep 0.2
    done
}

wm_pid=
app_pid=
server_pid=
stop_server() {
    if [[ -n $server_pid ]]; then
        kill "$server_pid" 2>/dev/null
        wait "$server_pid" 2>/dev/null
        server_pid=
    fi
}
cleanup() {
    [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null
    stop_server
    [[ -n $wm_pid ]] && kill "$wm_pid" 2>/dev/null
    if ((failures == 0)) && [[ -z ${KEEP_WORK:-} ]]; then
        rm -rf "$work"
    else
        echo "window_lookup.sh: files kept in $work" >&2
    fi
}
trap cleanup EXIT

# A disc of three short tracks whose sheet carries its own titles.
"$make_disc" disc.cue 3,4,3 --seed 13 >/dev/null || { echo "no disc image" >&2; exit 1; }
python3 - <<'EOF'
lines = open("disc.cue").read().splitlines()
out = ['TITLE "Sheet Album"', 'PERFORMER "Sheet Artist"']
for line in lines:
    out.append(line)
    if line.strip().startswith("TRACK"):
        out.append('    TITLE "Sheet Song %s"' % line.split()[1].lstrip("0"))
open("disc.cue", "w").write("\n".join(out) + "\n")
EOF

# The disc ID, from a batch run that asks nothing.
(
    unset DISPLAY
    "$tonvale" --batch --no-lookup --full --dir ids --device disc.cue
) >/dev/null 2>&1 || { echo "window_lookup.sh: the run without lookups failed" >&2; exit 1; }
disc_id=$(sed -n 's/^  MusicBrainz: //p' ids/*.log)
[[ -n $disc_id ]] || { echo "window_lookup.sh: no disc ID in $(ls ids)" >&2; exit 1; }

# MusicBrainz's answer: three releases, each with the disc on its medium.
readonly first_mbid=aaaaaaaa-1111-2222-3333-444444444444
readonly second_mbid=bbbbbbbb-1111-2222-3333-444444444444
readonly third_mbid=cccccccc-1111-2222-3333-444444444444
python3 - "$disc_id" "$first_mbid" "$second_mbid" "$third_mbid" <<'EOF'
import json, sys
disc_id, first, second, third = sys.argv[1:5]
def release(mbid, title, country):
    tracks = [{"position": i, "number": str(i), "title": "%s %d" % (title, i),
               "recording": {"id": "0000000%d-aaaa-bbbb-cccc-dddddddddddd" % i}}
              for i in (1, 2, 3)]
    return {"id": mbid, "title": title, "date": "2001-02-03", "country": country,
            "status": "Official", "artist-credit": [{"name": "Net Artist", "joinphrase": ""}],
            "media": [{"position": 1, "format": "CD", "discs": [{"id": disc_id}],
                       "track-count": 3, "tracks": tracks}]}
json.dump({"id": disc_id, "releases": [release(first, "First Pressing", "GB"),
                                       release(second, "Second Pressing", "US"),
                                       release(third, "Third Pressing", "JP")]},
          open("three.json", "w"))
json.dump([{"path": "/ws/2/discid/" + disc_id, "body_file": "three.json"}],
          open("routes-three.json", "w"))
json.dump([{"path": "/ws/2/discid/" + disc_id, "hang": True}], open("routes-hang.json", "w"))
EOF

# serve NAME: (re)starts the stand-in on routes-NAME.json; $port is its port.
serve() {
    stop_server
    rm -f port requests
    python3 "$stand_in" --routes "routes-$1.json" --port-file port --log requests &
    server_pid=$!
    wait_for 20 test -s port || { echo "window_lookup.sh: the stand-in did not start" >&2; exit 1; }
    port=$(cat port)
}
asked() { grep -c "^GET $1" requests 2>/dev/null || true; }

wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
openbox >/dev/null 2>&1 &
wm_pid=$!
wait_for 30 wm_running || { echo "window_lookup.sh: openbox did not start" >&2; exit 1; }

find_window() {  # find_window TITLE-PATTERN: the program's visible window of that title (--all: pid and title both)
    xdotool search --all --onlyvisible --pid "$app_pid" --name "$1" 2>/dev/null | head -n1
}
main_window() { find_window '^Tonvale'; }
chooser_window() { find_window '^Choose the Release'; }
window_shown() { [[ -n $(main_window) ]]; }
chooser_shown() { [[ -n $(chooser_window) ]]; }
app_exited() { ! kill -0 "$app_pid" 2>/dev/null; }
chooser_gone() { ! chooser_shown; }
# The program's connections to the stand-in that are still open.
connections() { ss -Htn state established "( dport = :$port )" 2>/dev/null | wc -l; }
connected() { (($(connections) > 0)); }
disconnected() { (($(connections) == 0)); }
musicbrainz_asked() { grep -q '^GET /ws/2/discid/' requests 2>/dev/null; }
activate() {  # activate WINDOW: gives it the keyboard; false if it will not take it
    timeout 5 xdotool windowactivate --sync "$1" >/dev/null 2>&1
    wait_for 5 bash -c "[[ \$(xdotool getactivewindow 2>/dev/null) == $1 ]]"
}

# settings FOLDER: a Tonvale.ini in run/ that rips into FOLDER with every
# service at the stand-in, lookups and covers on.
settings() {
    local url="http://127.0.0.1:$port"
    mkdir -p run
    printf '%s\n' '[Settings]' "BeginDir=$work/$1" 'FullTrack=1' 'Lookup=1' 'Cover=1' \
        "MusicBrainzServer=$url" "GnudbServer=$url" "CoverArtServer=$url" \
        "AccurateRipServer=$url" >run/Tonvale.ini
}
# start_window: the program on the disc image from run/, its cache in the
# test's folder; true once its window has the keyboard.
start_window() {
    (
        cd run && exec env QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR="$work/xdg" \
            XDG_CACHE_HOME="$work/cache" "$tonvale" --device "$work/disc.cue"
    ) >>"$work/window.log" 2>&1 &
    app_pid=$!
    if ! wait_for 30 window_shown; then
        fail "no window within 30 s: $(cat window.log)"
        return 1
    fi
    activate "$(main_window)" || fail "the window did not become active"
}
# close_window: Escape in the main window ends the program, with status 0.
close_window() {
    local tries
    for tries in 1 2 3; do
        [[ -n $(main_window) ]] && activate "$(main_window)"
        xdotool key Escape
        wait_for 10 app_exited && break
    done
    if ! app_exited; then
        fail "still running after Escape"
        kill "$app_pid"
    fi
    wait "$app_pid"
    local status=$?
    app_pid=
    ((status == 0)) || fail "exit status $status: $(tail -n 5 window.log)"
}

# run_over FOLDER: the run into FOLDER has ended: three MP3 files, no WAV
# file, and its log and playlist written.
run_over() {
    [[ $(find "$1" -maxdepth 1 -name '*.mp3' 2>/dev/null | wc -l) == 3 &&
        $(find "$1" -maxdepth 1 -name '*.wav' 2>/dev/null | wc -l) == 0 &&
        -s "$1/Track File Prefix.log" && -s "$1/Track File Prefix.m3u8" ]]
}
tag() {  # tag FILE FRAME: the frame's value as mid3v2 lists it
    mid3v2 -l "$1" 2>/dev/null | sed -n "s/^$2=//p"
}
# titled FOLDER ALBUM TRACK-TITLE-STEM: each file's tags.
titled() {
    local n f
    for n in 1 2 3; do
        f="$1/Track File Prefix$n.mp3"
        [[ $(tag "$f" TIT2) == "$3 $n" ]] || fail "title of $f: \"$(tag "$f" TIT2)\", not \"$3 $n\""
        [[ $(tag "$f" TALB) == "$2" ]] || fail "album of $f: \"$(tag "$f" TALB)\", not \"$2\""
        mpg123 -q -w /dev/null "$f" 2>/dev/null || fail "$f does not decode"
    done
}
remembered() {  # remembered: the release [Releases] holds for the disc
    python3 - "$disc_id" run/Tonvale.ini <<'EOF'
import configparser, sys
ini = configparser.ConfigParser(interpolation=None, strict=False)
ini.optionxform = str
ini.read(sys.argv[2])
print(ini.get("Releases", sys.argv[1], fallback=""))
EOF
}

begin "three releases carry the disc: the chooser asks, Down and Return take the second"
serve three
settings out1
if start_window; then
    xdotool key Return
    if wait_for 60 chooser_shown; then
        chooser=$(chooser_window)
        activate "$chooser" || fail "the chooser did not take the keyboard"
        shot 1-chooser
        xdotool key Down
        shot 1-down
        xdotool key Return
        shot 1-return
        wait_for 10 chooser_gone ||
            fail "the chooser stayed open after Return"
        wait_for 120 run_over out1 || fail "the run did not end: $(ls out1)"
        titled out1 "Second Pressing" "Second Pressing"
        grep -qF "$second_mbid" "out1/Track File Prefix.log" ||
            fail "the log does not name the release taken"
    else
        fail "no chooser within 60 s; asked: $(cat requests)"
    fi
    close_window
fi
[[ $(remembered) == "$second_mbid" ]] ||
    fail "[Releases] holds \"$(remembered)\" for $disc_id: $(cat run/Tonvale.ini)"

begin "the next run takes the remembered release and does not ask"
sed -i "s|^BeginDir *=.*|BeginDir=$work/out2|" run/Tonvale.ini
rm -rf cache  # MusicBrainz is asked again: the choice, not the cache, decides
if start_window; then
    xdotool key Return
    wait_for 120 run_over out2 || fail "the run did not end: $(ls out2)"
    ! chooser_shown || fail "the chooser asked again"
    titled out2 "Second Pressing" "Second Pressing"
    [[ $(asked "/ws/2/discid/$disc_id") -ge 2 ]] || fail "MusicBrainz was not asked: $(cat requests)"
    close_window
fi

begin "Escape in the chooser keeps the disc's own text and remembers nothing"
rm -rf cache run
settings out3
if start_window; then
    xdotool key Return
    if wait_for 60 chooser_shown; then
        activate "$(chooser_window)" || fail "the chooser did not take the keyboard"
        xdotool key Escape
        wait_for 120 run_over out3 || fail "the run did not end: $(ls out3)"
        titled out3 "Sheet Album" "Sheet Song"
        app_exited && fail "Escape in the chooser closed the program"
    else
        fail "no chooser within 60 s; asked: $(cat requests)"
    fi
    close_window
fi
[[ -z $(remembered) ]] || fail "a release remembered though none was taken: $(cat run/Tonvale.ini)"

begin "Stop while MusicBrainz does not answer ends the lookup at once"
rm -rf cache run
serve hang
settings out4
if start_window; then
    xdotool key Return
    if wait_for 60 musicbrainz_asked; then
        wait_for 10 connected ||
            fail "no connection to the stand-in while it hangs"
        # Return presses the Start button, which reads Stop during the run.
        stopped_at=$SECONDS
        xdotool key Return
        # Far sooner than the request's own time limit.
        wait_for 4 disconnected ||
            fail "the request still hangs $((SECONDS - stopped_at)) s after Stop"
        echo "  the lookup ended $((SECONDS - stopped_at)) s after Stop"
        # The run ends there, before its first read: its log tells so.
        wait_for 10 test -s "out4/Track File Prefix.log" ||
            fail "the stopped run did not end: $(ls out4 2>&1)"
        echo "  the run ended $((SECONDS - stopped_at)) s after Stop"
        grep -q "^Summary: 3 audio tracks, 0 ripped whole" "out4/Track File Prefix.log" ||
            fail "tracks ripped after Stop: $(grep ^Summary "out4/Track File Prefix.log")"
        left=$(find out4 -name '*.mp3' -o -name '*.wav' 2>/dev/null)
        [[ -z $left ]] || fail "files of the stopped run: $left"
    else
        fail "MusicBrainz was never asked: $(cat window.log)"
    fi
    close_window
fi

if ((failures > 0)); then
    echo "window_lookup.sh: $failures check(s) failed" >&2
    exit 1
fi
echo "window_lookup.sh: all cases passed"
