#!/usr/bin/env bash
# Runs a test program on a real X server with a window manager (Xvfb and
# openbox), on Qt's xcb platform: what only a real desktop has, such as the
# X11 selection that the middle button pastes, and real fonts and window
# frames.
#
#   under_x11.sh PROGRAM [ARGUMENTS...]
set -uo pipefail

if [[ $# -lt 1 ]]; then
    echo "usage: under_x11.sh PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi

if [[ "${TONVALE_UNDER_X11:-}" != 1 ]]; then
    for tool in xvfb-run openbox; do
        if ! command -v "$tool" >/dev/null 2>&1; then
            echo "under_x11: missing $tool; install it with tools/install-deps.sh" >&2
            exit 1
        fi
    done
    TONVALE_UNDER_X11=1 exec xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        bash "$0" "$@"
fi

runtime=$(mktemp -d "${TMPDIR:-/tmp}/tonvale-x11.XXXXXX")
chmod 700 "$runtime"
openbox >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null; wait $wm 2>/dev/null; rm -rf "$runtime"' EXIT
# openbox is ready once it has taken the root window's manager selection.
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

# Under the sanitizers: what the X11 plugin's system libraries never free is not ours.
export LSAN_OPTIONS="suppressions=$(dirname "$0")/x11_leaks.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
XDG_RUNTIME_DIR=$runtime QT_QPA_PLATFORM=xcb "$@"
