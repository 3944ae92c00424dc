// The correspondence search, differential: the fast search (the one the
// tracker runs, for ScoreCandidateSet) against the search as defined, which
// visits every assignment in order and scores each through the callback, on
// small arbitrary models and segment sets. Both must give the same labels,
// the same order of the segments and the same best score, bit for bit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tracker/correspondence_search.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

// The defined search runs for any callback but ScoreCandidateSet itself.
int DefinedOrderScore(uint8_t* best, int n, const LineSegment* segments, int m,
                      const LineSegment* model, const uint8_t* assignment) {
  return ScoreCandidateSet(best, n, segments, m, model, assignment);
}

// The defined search visits up to (m + 1)^n assignments.
constexpr double kMaxAssignments = 2e5;

// A coordinate: on a grid most of the time (model lines must be exactly
// horizontal or vertical to count as parallel, and segments meet and touch
// then), any bit pattern otherwise (NaN and infinities included).
float Coordinate(FuzzedDataProvider* input, bool raw) {
  if (raw) {
    const uint32_t bits = input->ConsumeIntegral<uint32_t>();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  return static_cast<float>(input->ConsumeIntegralInRange(-64, 400)) * 0.5f;
}

LineSegment Segment(FuzzedDataProvider* input, bool raw) {
  LineSegment s;
  s.x1 = Coordinate(input, raw);
  s.y1 = Coordinate(input, raw);
  // Axis-aligned often, as the model's lines are.
  switch (input->ConsumeIntegralInRange(0, 2)) {
    case 0:
      s.x2 = s.x1;
      s.y2 = Coordinate(input, raw);
      break;
    case 1:
      s.x2 = Coordinate(input, raw);
      s.y2 = s.y1;
      break;
    default:
      s.x2 = Coordinate(input, raw);
      s.y2 = Coordinate(input, raw);
  }
  s.tracked = input->ConsumeIntegral<uint8_t>();
  return s;
}

struct Outcome {
  std::vector<uint8_t> labels;
  std::vector<LineSegment> segments;
  float bestScore;
  int scoreReset;
};

Outcome Search(std::vector<LineSegment> segments, const std::vector<uint8_t>& labels,
               ScoreCallback score) {
  trackerState.bestScore = 0.0f;
  trackerState.scoreReset = 1;
  Outcome o{labels, {}, 0.0f, 0};
  SearchCorrespondence(o.labels.data(), static_cast<int>(segments.size()), segments.data(), 1.0f,
                       1.0f, score);
  o.segments = segments;
  o.bestScore = trackerState.bestScore;
  o.scoreReset = trackerState.scoreReset;
  return o;
}

void Differ(const char* what) {
  std::fprintf(stderr, "fast and defined search differ: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const bool raw = input.ConsumeIntegralInRange(0, 7) == 0;
  const int m = input.ConsumeIntegralInRange(0, 7);
  const int n = input.ConsumeIntegralInRange(1, 9);
  double assignments = 1;
  for (int i = 0; i < n; ++i)
    assignments *= m + 1;
  if (assignments > kMaxAssignments) return -1;

  std::vector<LineSegment> model;
  for (int j = 0; j < m; ++j)
    model.push_back(Segment(&input, raw));
  std::vector<LineSegment> segments;
  for (int i = 0; i < n; ++i)
    segments.push_back(Segment(&input, raw));
  std::vector<uint8_t> labels(n);
  for (uint8_t& label : labels)
    label = input.ConsumeIntegral<uint8_t>();

  segmentDetector.detectorModelLines = model;
  segmentDetector.detectorModelLineCount = m;
  const Outcome fast = Search(segments, labels, ScoreCandidateSet);
  const Outcome defined = Search(segments, labels, DefinedOrderScore);
  if (fast.labels != defined.labels) Differ("labels");
  for (int i = 0; i < n; ++i) {
    if (std::memcmp(&fast.segments[i], &defined.segments[i], sizeof(LineSegment)) != 0)
      Differ("order of the segments");
  }
  if (std::memcmp(&fast.bestScore, &defined.bestScore, sizeof(float)) != 0) Differ("best score");
  if (fast.scoreReset != defined.scoreReset) Differ("score reset");
  return 0;
}
