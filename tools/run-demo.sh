#!/usr/bin/env bash
# Starts Tonvale on the demo disc image made by the build: the window where a
# display exists, the batch mode where none does. Files land in build/demo/.
set -euo pipefail
build="${1:-build}"
cd "$build/demo"
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    exec ../bin/tonvale --device demo.cue
fi
echo "No display: ripping and encoding the demo disc in batch mode into $PWD"
exec ../bin/tonvale --batch --device demo.cue --dir . --overwrite
