#!/usr/bin/env bash
# Runs the libFuzzer targets (tests/fuzz/) for a while each, one after the
# other, and says what each did: executions, coverage (cov: code edges, ft:
# features) and the size of its corpus. Exits non-zero when a target found a
# crash, a leak, a timeout or an out-of-memory, and names the input that
# shows it.
#
#   tools/fuzz.sh [--seconds N] [--build] [TARGET...]
#
# --seconds N  time per target (default 60); --build  build the targets
# first (tools/build.sh --fuzz); TARGETs default to all of them. Each target
# works in a scratch corpus, build-fuzz/fuzz-corpus/<target>/, that keeps
# what it found between runs, and reads the repository's seeds,
# tests/fuzz/corpus/<target>/, without ever writing to them. Findings go to
# build-fuzz/fuzz-findings/<target>/; the full log of a run to
# build-fuzz/fuzz-logs/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
build=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="${2:?--seconds takes a number}"; shift 2 ;;
    --build) build=1; shift ;;
    -h|--help) sed -n '2,17p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
case "$seconds" in
  ''|*[!0-9]*|0) echo "fuzz.sh: --seconds takes a whole number of seconds, not '$seconds'" >&2; exit 2 ;;
esac

dir=build-fuzz
[ "$build" -eq 0 ] || bash tools/build.sh --fuzz >/dev/null
if [ ${#targets[@]} -eq 0 ]; then
  for source in tests/fuzz/*_fuzz.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

# Longest input per target: pictures and videos need room, the rest are
# small records.
max_len() {
  case "$1" in
    frame_reader_fuzz|jpeg_image_fuzz) echo 65536 ;;
    v4l2_conversion_fuzz|frame_pipeline_fuzz|counter_reader_fuzz) echo 16384 ;;
    *) echo 4096 ;;
  esac
}

# One input may take this long: a frame through the tracker, a few frames
# of a video, with the sanitizers on.
per_input_timeout=10

failed=0
summary=()
for target in "${targets[@]}"; do
  binary="$dir/fuzz/$target"
  if [ ! -x "$binary" ]; then
    echo "fuzz.sh: $binary is not built (bash tools/build.sh --fuzz, or --build)" >&2
    exit 2
  fi
  seeds="tests/fuzz/corpus/$target"
  scratch="$dir/fuzz-corpus/$target"
  findings="$dir/fuzz-findings/$target"
  log="$dir/fuzz-logs/$target.log"
  mkdir -p "$scratch" "$findings" "$(dirname "$log")"
  corpora=("$scratch")
  [ -d "$seeds" ] && corpora+=("$seeds")

  echo "== $target: ${seconds} s" >&2
  status=0
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}" \
    "$binary" -max_total_time="$seconds" -timeout="$per_input_timeout" \
    -max_len="$(max_len "$target")" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$findings/" "${corpora[@]}" >"$log" 2>&1 || status=$?

  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\/[0-9A-Za-z]*\).*/\1/p' <<<"$last")
  line="$target: ${runs:-?} runs, ${rate:-?}/s, cov ${cov:-?}, ft ${ft:-?}, corpus ${corp:-?} (inputs/bytes)"
  if [ "$status" -ne 0 ]; then
    failed=1
    artifact=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$log" | tail -1)
    kind=$(grep -m1 -oE 'ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer): [a-z-]+|runtime error: .*|fast and defined search differ: .*' "$log" || true)
    line+=" -- FINDING (exit $status): ${kind:-see the log}; input: ${artifact:-none written}; log: $log"
  else
    line+=", no finding"
  fi
  echo "$line" >&2
  summary+=("$line")
done

echo "== summary (${seconds} s per target)"
printf '%s\n' "${summary[@]}"
exit "$failed"
