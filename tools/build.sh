#!/usr/bin/env bash
# Configures and builds Vistaro: optimised into build/, or with
# `--sanitize address` (address + undefined) into build-asan/, or with
# `--sanitize thread` into build-tsan/, or with `--fuzz` the libFuzzer
# targets (clang, address + undefined) into build-fuzz/. Prints the build
# folder.
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
dir=build
bench=ON
if [ "${1:-}" = "--fuzz" ]; then
  # Only the fuzz targets and the libraries they use are built.
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DVISTARO_FUZZ=ON -DVISTARO_BUILD_TESTS=OFF -DVISTARO_BUILD_BENCH=OFF >/dev/null
  cmake --build build-fuzz --target vistaro_fuzz_targets >&2
  echo build-fuzz
  exit 0
fi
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
