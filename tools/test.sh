#!/usr/bin/env bash
# Sets everything up and runs every test: the layer rule of the folders
# (tools/check_layers.sh, the README's table), the optimised build, then the whole
# suite again under AddressSanitizer + UndefinedBehaviorSanitizer, then the
# tests that involve other threads under ThreadSanitizer, then a short run of
# every fuzz target. Each of the four runs has a fresh TMPDIR of its own and
# fails if it leaves anything in it (tools/check_leftovers.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)

bash tools/check_layers.sh

bash tools/build.sh >/dev/null
bash tools/check_leftovers.sh ctest --test-dir build --output-on-failure -j "$jobs"

bash tools/build.sh --sanitize address >/dev/null
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  bash tools/check_leftovers.sh ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The tests whose code runs on other threads (label "threads") again under
# ThreadSanitizer: only what they need is built; the scripts' single-threaded
# check tools (and vistaro-sync) are the optimised build's. A report fails
# the test (halt_on_error); races inside uninstrumented libraries (Qt, Mesa,
# FFmpeg) with none of our frames are not reported
# (ignore_noninstrumented_modules); no second's wait at each exit.
cmake -S . -B build-tsan -G Ninja -DVISTARO_SANITIZE=thread -DVISTARO_BUILD_BENCH=OFF \
  -DVISTARO_CHECK_TOOLS_FROM="$PWD/build" >/dev/null
cmake --build build-tsan -j "$jobs" --target vistaro_thread_tests_built >&2
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1:atexit_sleep_ms=0" \
  bash tools/check_leftovers.sh ctest --test-dir build-tsan -L threads --output-on-failure -j 2

# The libFuzzer targets (clang, address + undefined), 20 s each on their seed
# corpora: a crash, leak, timeout or out-of-memory in any of them fails the
# run, and tools/fuzz.sh names the input that shows it.
bash tools/build.sh --fuzz >/dev/null
bash tools/check_leftovers.sh bash tools/fuzz.sh --seconds 20
