#!/usr/bin/env bash
# Sets everything up and runs every test: the optimised build, then the whole
# suite again under AddressSanitizer + UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)

bash tools/build.sh >/dev/null
ctest --test-dir build --output-on-failure -j "$jobs"

bash tools/build.sh --sanitize address >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"
