// Finding lines: detection from scratch, and a tracking pass from the last
// frame's segments.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "tracker/line_tracking.h"
#include "tracker/segment_detector.h"

namespace {

using FrameGetter = const BenchFrame& (*)();

// The frame is fetched once, before the timed loop, so making it is not measured. The count
// reported at the end is the one from the last iteration.
void BM_DetectSegments(benchmark::State& state, FrameGetter getFrame) {
  const BenchFrame& frame = getFrame();
  std::vector<LineSegment> segments(kCandidateCount);
  int count = 0;
  for (auto _ : state) {
    count = DetectSegments(frame.edge.data(), 20.0f, segments.data(), 1.0f);
    benchmark::DoNotOptimize(segments.data());
    benchmark::ClobberMemory();
  }
  state.counters["segments"] = count;
}
BENCHMARK_CAPTURE(BM_DetectSegments, pattern, &PatternFrame);
BENCHMARK_CAPTURE(BM_DetectSegments, clutter, &ClutterFrame);

void BM_TrackSegments(benchmark::State& state) {
  const TrackingScene& scene = EightLineTrackingScene();
  // TrackSegments is told kTrackedLineCount rather than the vector's size, so the two must agree
  // before the buffer is handed over. A mismatch reports the count found and returns before the
  // loop.
  if (static_cast<int>(scene.segments.size()) != kTrackedLineCount) {
    const std::string message = "detection on the first frame gave " +
                                std::to_string(scene.segments.size()) + " segments, not " +
                                std::to_string(kTrackedLineCount);
    state.SkipWithError(message.c_str());
    return;
  }
  // A working copy, sized once here so that the reset inside the loop only overwrites elements and
  // allocates nothing. That reset is still part of the measured time.
  std::vector<LineSegment> segments = scene.segments;
  for (auto _ : state) {
    // Every pass starts from the first frame's segments, as a real pass would.
    std::copy(scene.segments.begin(), scene.segments.end(), segments.begin());
    TrackSegments(scene.moved.edge.data(), kTrackedLineCount, segments.data(), 2);
    benchmark::DoNotOptimize(segments.data());
    benchmark::ClobberMemory();
  }
  int tracked = 0;
  // The buffer is overwritten in every iteration, so this sum describes the last pass alone.
  for (const LineSegment& s : segments)
    tracked += s.tracked;
  state.counters["tracked"] = tracked;
}
BENCHMARK(BM_TrackSegments);

}  // namespace
