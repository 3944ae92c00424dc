// The tracker's whole per-frame entry, as the program calls it.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_frames.h"
#include "tracker/frame_pipeline.h"
#include "tracker/tracker_state.h"

namespace {

using FrameGetter = const BenchFrame& (*)();

// lockFlag 0: grey, edge and processed view only. lockFlag 1: the pattern
// lock too, held in detection mode (no segments kept) so every call detects.
void BM_ProcessLeftFrame(benchmark::State& state, FrameGetter getFrame, int lockFlag) {
  const BenchFrame& frame = getFrame();
  const int controlFlags[3] = {lockFlag, 0, 0};
  const float value1 = static_cast<float>(kEdgeThreshold);
  std::vector<uint8_t> processed(frame.rgb.size());
  for (auto _ : state) {
    trackerState.segmentCount = 0;
    ProcessLeftFrame(kFrameWidth, kFrameHeight, frame.rgb.data(), controlFlags, value1,
                     processed.data());
    benchmark::DoNotOptimize(processed.data());
    benchmark::ClobberMemory();
  }
  if (lockFlag != 0) state.counters["segments"] = trackerState.segmentCount;
  trackerState.segmentCount = 0;
}
BENCHMARK_CAPTURE(BM_ProcessLeftFrame, tracking_off, &PatternFrame, 0);
BENCHMARK_CAPTURE(BM_ProcessLeftFrame, detect_pattern, &PatternFrame, 1);
BENCHMARK_CAPTURE(BM_ProcessLeftFrame, detect_clutter, &ClutterFrame, 1);

}  // namespace
