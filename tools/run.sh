#!/usr/bin/env bash
# Sets everything up and starts Vistaro, the desktop program. It needs a
# display: on a machine without one it says so and how to run it under a
# virtual X server. `bash tools/run.sh --track` runs the batch tracker over
# the synthetic camera instead (no display needed).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh >/dev/null
cd build
if [ "${1:-}" = "--track" ]; then
  shift
  exec ./vistaro-track --demo "${FRAMES:-300}" "$@"
fi
exec ./vistaro "$@"
