#!/usr/bin/env bash
# Configures and builds Vistaro: optimised into build/, or with
# `--sanitize address` (address + undefined) into build-asan/, or with
# `--sanitize thread` into build-tsan/. Prints the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
dir=build
bench=ON
if [ "${1:-}" = "--sanitize" ]; then
  sanitize="${2:?--sanitize takes address or thread}"
  case "$sanitize" in
    address) dir=build-asan ;;
    thread) dir=build-tsan ;;
    *) echo "build.sh: --sanitize takes address or thread" >&2; exit 2 ;;
  esac
  bench=OFF
fi

cmake -S . -B "$dir" -G Ninja -DVISTARO_SANITIZE="$sanitize" -DVISTARO_BUILD_BENCH="$bench" >/dev/null
cmake --build "$dir" >&2
echo "$dir"
