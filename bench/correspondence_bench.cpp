// The correspondence search alone: which detected segment is which model
// line, as the number of segments around the pattern grows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "bench/bench_frames.h"
#include "tracker/correspondence_search.h"
#include "tracker/segment_detector.h"

namespace {

constexpr int kPatternLines = 7;  // modelo.mdl

// Uniform in [0, 1) from the engine's raw output, which the standard fixes
// (its distributions it does not): the scenes are the same everywhere.
double Unit(std::mt19937& engine) {
  return engine() * (1.0 / 4294967296.0);
}

struct SearchScene {
  std::vector<LineSegment> segments;  // in the order the search gets them
  std::vector<LineSegment> pattern;   // the segment of each model line
};

// The model lines as ObliquePose() sees them, 5% short at each end as
// detection leaves them.
std::vector<LineSegment> PatternSegments() {
  const CameraPose pose = ObliquePose();
  std::vector<LineSegment> out;
  for (const LineSegment& m : segmentDetector.detectorModelLines) {
    const float dx = m.x2 - m.x1;
    const float dy = m.y2 - m.y1;
    LineSegment s;
    ProjectModelPoint(pose, kFrameWidth, kFrameHeight, m.x1 + 0.05f * dx, m.y1 + 0.05f * dy, &s.x1,
                      &s.y1);
    ProjectModelPoint(pose, kFrameWidth, kFrameHeight, m.x1 + 0.95f * dx, m.y1 + 0.95f * dy, &s.x2,
                      &s.y2);
    out.push_back(s);
  }
  return out;
}

// Stray segments of 15 to 100 pixels anywhere inside the frame. A larger
// count extends a smaller one, so each step of n only adds segments. Strays
// can outscore pattern lines (the score is the sum of squared lengths); the
// seed is the first under which the pattern stays the best answer at every
// n, so the search timed is one that succeeds.
std::vector<LineSegment> StraySegments(int count) {
  std::mt19937 engine(2);
  std::vector<LineSegment> out;
  while (static_cast<int>(out.size()) < count) {
    const double x = kFrameWidth * Unit(engine);
    const double y = kFrameHeight * Unit(engine);
    // A direction from the unit disc, without trigonometry.
    double dx = 0, dy = 0, lengthSq = 0;
    do {
      dx = 2 * Unit(engine) - 1;
      dy = 2 * Unit(engine) - 1;
      lengthSq = dx * dx + dy * dy;
    } while (lengthSq > 1.0 || lengthSq < 1e-4);
    const double scale = (15 + 85 * Unit(engine)) / std::sqrt(lengthSq);
    const double x2 = x + scale * dx;
    const double y2 = y + scale * dy;
    if (x2 < 0 || x2 > kFrameWidth - 1 || y2 < 0 || y2 > kFrameHeight - 1) continue;
    LineSegment s;
    s.x1 = static_cast<float>(x);
    s.y1 = static_cast<float>(y);
    s.x2 = static_cast<float>(x2);
    s.y2 = static_cast<float>(y2);
    out.push_back(s);
  }
  return out;
}

SearchScene MakeSearchScene(int n) {
  SearchScene scene;
  scene.pattern = PatternSegments();
  scene.segments = scene.pattern;
  const std::vector<LineSegment> strays = StraySegments(n - kPatternLines);
  scene.segments.insert(scene.segments.end(), strays.begin(), strays.end());
  // Detection order carries no hint of which segment is which: a fixed
  // shuffle (Fisher-Yates on the raw engine, for the same reason as Unit).
  std::mt19937 engine(static_cast<uint32_t>(n));
  for (size_t i = scene.segments.size() - 1; i > 0; --i)
    std::swap(scene.segments[i], scene.segments[engine() % (i + 1)]);
  return scene;
}

bool SameSegment(const LineSegment& a, const LineSegment& b) {
  return a.x1 == b.x1 && a.y1 == b.y1 && a.x2 == b.x2 && a.y2 == b.y2;
}

void BM_SearchCorrespondence(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  if (segmentDetector.detectorModelLineCount != kPatternLines) {
    state.SkipWithError("the detector's model is not the 7-line pattern");
    return;
  }
  const SearchScene scene = MakeSearchScene(n);
  std::vector<LineSegment> segments = scene.segments;
  std::vector<uint8_t> labels(n);
  for (auto _ : state) {
    // The search reorders the segments: every search starts from the scene.
    std::copy(scene.segments.begin(), scene.segments.end(), segments.begin());
    SearchCorrespondence(labels.data(), n, segments.data(), 1.0f, 1.0f, ScoreCandidateSet);
    benchmark::DoNotOptimize(labels.data());
    benchmark::ClobberMemory();
  }
  // Model lines that ended on their own segment.
  int matched = 0;
  for (int j = 0; j < kPatternLines; ++j)
    matched += labels[j] == j && SameSegment(segments[j], scene.pattern[j]);
  state.counters["matched"] = matched;
}
BENCHMARK(BM_SearchCorrespondence)
    ->Arg(7)
    ->Arg(10)
    ->Arg(15)
    ->Arg(20)
    ->Arg(25)
    ->Arg(30)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
