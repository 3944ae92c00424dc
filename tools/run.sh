#!/usr/bin/env bash
# Sets everything up and runs Vistaro's main job: the line tracker over the
# built-in synthetic camera, one JSON line per frame on standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
bash tools/build.sh >/dev/null
exec ./build/vistaro-track --demo "${FRAMES:-300}" "$@"
