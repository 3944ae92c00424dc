// The correspondence search: its rules on small fixtures, and the fast search
// against the search as defined (every assignment scored in visiting order).
#include "tracker/correspondence_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "synthetic/synthetic_camera.h"
#include "tests/tracker/test_support.h"

namespace {

// The same scoring through another function: the search then runs as
// defined, calling it for every complete assignment.
int DefinedOrderScore(uint8_t* best, int n, const LineSegment* s, int m, const LineSegment* ml,
                      const uint8_t* a) {
  return ScoreCandidateSet(best, n, s, m, ml, a);
}

int stopAfter = 0;
int StoppingScore(uint8_t* best, int n, const LineSegment* s, int m, const LineSegment* ml,
                  const uint8_t* a) {
  ScoreCandidateSet(best, n, s, m, ml, a);
  return --stopAfter <= 0;
}

class SearchTest : public TrackerTest {
 protected:
  static void SetModel(const std::vector<LineSegment>& lines) {
    segmentDetector.detectorModelLines = lines;
    segmentDetector.detectorModelLineCount = static_cast<int>(lines.size());
  }
  struct Outcome {
    std::vector<uint8_t> labels;
    std::vector<LineSegment> segments;
    float bestScore;
    int scoreReset;
  };
  static Outcome Search(std::vector<LineSegment> segments, ScoreCallback score,
                        uint8_t fill = 0x77) {
    Outcome o;
    o.labels.assign(segments.size(), fill);
    SearchCorrespondence(o.labels.data(), static_cast<int>(segments.size()), segments.data(), 1.0f,
                         1.0f, score);
    o.segments = segments;
    o.bestScore = trackerState.bestScore;
    o.scoreReset = trackerState.scoreReset;
    return o;
  }
  static void ExpectSameOutcome(const std::vector<LineSegment>& segments, const char* what) {
    const Outcome fast = Search(segments, ScoreCandidateSet);
    const Outcome defined = Search(segments, DefinedOrderScore);
    ASSERT_EQ(fast.labels, defined.labels) << what;
    for (size_t i = 0; i < segments.size(); ++i) {
      ASSERT_EQ(fast.segments[i].x1, defined.segments[i].x1) << what << " position " << i;
      ASSERT_EQ(fast.segments[i].y2, defined.segments[i].y2) << what << " position " << i;
    }
    ASSERT_EQ(fast.bestScore, defined.bestScore) << what;
    ASSERT_EQ(fast.scoreReset, defined.scoreReset) << what;
  }
};

TEST_F(SearchTest, SidesOfASegmentRelativeToALine) {
  const LineSegment line{0, 0, 100, 0, 0};  // along x; +1 is the side of positive y
  const struct {
    LineSegment s;
    int model, image;
  } cases[] = {
      {{10, 5, 20, 8, 0}, 1, 1},   {{10, -5, 20, -8, 0}, -1, -1},
      {{10, -5, 20, 8, 0}, 0, 0},   // crosses the line
      {{10, 2, 20, 8, 0}, 1, 1},    // one end within sqrt(5) of the line: on it
      {{10, 2, 20, -8, 0}, 0, -1},  // so it no longer crosses in the picture
      {{10, 0, 20, 0, 0}, 0, 0},    // on the line
      {{10, 0, 20, 3, 0}, 1, 1},    // one end on the line, the other positive
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ModelLineSide(c.s, line), c.model) << c.s.y1 << " " << c.s.y2;
    EXPECT_EQ(ImageLineSide(c.s, line), c.image) << c.s.y1 << " " << c.s.y2;
  }
}

TEST_F(SearchTest, ParallelismCountsYDoubleAndIgnoresDirection) {
  std::vector<uint8_t> labels(1);
  std::vector<LineSegment> one = {{0, 0, 1, 1, 0}};
  SetModel({{0, 0, 0, 10, 0}});
  SearchCorrespondence(labels.data(), 1, one.data(), 1.0f, 1.0f,
                       ScoreCandidateSet);  // sets 2, 0.65
  const LineSegment a{0, 0, 100, 0, 0};
  const struct {
    LineSegment b;
    bool parallel;
  } cases[] = {
      {{0, 0, -100, 0, 0}, true},   // antiparallel
      {{0, 0, 100, 30, 0}, true},   // 16.7 degrees, 31 stretched: cos^2 = 0.735
      {{0, 0, 100, 40, 0}, false},  // 21.8 degrees, 38.7 stretched: cos^2 = 0.61
      {{0, 0, 0, 100, 0}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SegmentsNearlyParallel(a, c.b), c.parallel) << c.b.y2;
}

TEST_F(SearchTest, NothingToSearchAndEmptyModels) {
  SetModel({{0, 0, 0, 10, 0}});
  std::vector<LineSegment> segments = {{1, 1, 2, 2, 5}};
  std::vector<uint8_t> labels = {0x42};
  SearchCorrespondence(labels.data(), 0, segments.data(), 1.0f, 1.0f, ScoreCandidateSet);
  EXPECT_EQ(labels[0], 0x42);
  // No model lines: the labels are not written, and reordering works on the
  // labels as they stood (position 0 holds label 1 and 1 holds label 0).
  SetModel({});
  segments = {{1, 1, 2, 2, 0}, {3, 3, 4, 4, 0}};
  labels = {1, 0};
  SearchCorrespondence(labels.data(), 2, segments.data(), 1.0f, 1.0f, ScoreCandidateSet);
  EXPECT_EQ(labels, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(segments[0].x1, 3.0f);
  EXPECT_EQ(trackerState.scoreReset, 1);
}

TEST_F(SearchTest, EqualScoresGoToTheFirstAssignmentVisited) {
  // One model line, two segments of equal length: (0xFF, 0) is visited
  // before (0, 0xFF) and wins; reordering then moves that segment to 0.
  SetModel({{0, 0, 0, 10, 0}});
  const std::vector<LineSegment> two = {{0, 0, 0, 10, 1}, {50, 0, 50, 10, 2}};
  Outcome o = Search(two, ScoreCandidateSet);
  EXPECT_EQ(o.labels, (std::vector<uint8_t>{0, 0xFF}));
  EXPECT_EQ(o.segments[0].tracked, 2);
  EXPECT_EQ(o.bestScore, 100.0f);
  // Two parallel model lines: (0, 1) is visited before (1, 0); both are
  // consistent (a mirrored picture passes).
  SetModel({{0, 0, 0, 10, 0}, {10, 0, 10, 10, 0}});
  o = Search(two, ScoreCandidateSet);
  EXPECT_EQ(o.labels, (std::vector<uint8_t>{0, 1}));
  EXPECT_EQ(o.segments[0].tracked, 1);
  ExpectSameOutcome(two, "two parallel lines");
}

TEST_F(SearchTest, ParallelModelLinesOnlyGoToParallelSegments) {
  // A vertical and a horizontal model line; three segments, two of them
  // parallel: the longest admissible pair is one vertical and one horizontal.
  SetModel({{0, 0, 0, 10, 0}, {0, 0, 10, 0, 0}});
  const std::vector<LineSegment> segments = {
      {10, 10, 10, 100, 0},  // vertical, long
      {20, 10, 20, 90, 0},   // vertical
      {30, 5, 90, 5, 0},     // horizontal, short
  };
  const Outcome o = Search(segments, ScoreCandidateSet);
  EXPECT_EQ(o.labels, (std::vector<uint8_t>{0, 1, 0xFF}));
  EXPECT_EQ(o.segments[1].x1, 30.0f);  // the horizontal one moved to position 1
  ExpectSameOutcome(segments, "vertical and horizontal");
}

TEST_F(SearchTest, ALongerStraySegmentWinsOverTheTrueOne) {
  // The score counts only squared lengths: a stray segment meeting every
  // condition in the place of a true one wins, and the true one is left out.
  SetModel({{0, 0, 0, 100, 0}, {100, 0, 100, 100, 0}, {0, 0, 100, 0, 0}});
  const std::vector<LineSegment> segments = {
      {10, 10, 10, 60, 0},     // model line 0
      {110, 10, 110, 60, 0},   // model line 1
      {10, 10, 110, 10, 0},    // model line 2
      {250, 20, 250, 200, 0},  // a longer stray, parallel to lines 0 and 1, on their side
  };
  const Outcome o = Search(segments, ScoreCandidateSet);
  EXPECT_EQ(o.labels, (std::vector<uint8_t>{0, 1, 2, 0xFF}));
  EXPECT_EQ(o.segments[3].x1, 110.0f);
  ExpectSameOutcome(segments, "stray");
}

TEST_F(SearchTest, AStoppingCallbackEndsTheSearchWithoutReordering) {
  SetModel({{0, 0, 0, 10, 0}, {10, 0, 10, 10, 0}});
  std::vector<LineSegment> segments = {{0, 0, 0, 10, 1}, {50, 0, 50, 20, 2}};
  std::vector<uint8_t> labels(2, 0x33);
  stopAfter = 3;  // the third assignment visited, (0xFF, 1), stops it
  SearchCorrespondence(labels.data(), 2, segments.data(), 1.0f, 1.0f, StoppingScore);
  EXPECT_EQ(labels, (std::vector<uint8_t>{0xFF, 0}));
  EXPECT_EQ(segments[0].tracked, 1);
}

TEST_F(SearchTest, OversizedSearchesLabelNothing) {
  std::vector<LineSegment> model(256, LineSegment{0, 0, 0, 10, 0});
  SetModel(model);
  std::vector<LineSegment> segments = {{0, 0, 0, 10, 1}, {5, 0, 5, 10, 2}};
  std::vector<uint8_t> labels = {1, 0};
  SearchCorrespondence(labels.data(), 2, segments.data(), 1.0f, 1.0f, ScoreCandidateSet);
  EXPECT_EQ(labels, (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(segments[0].tracked, 1);
  SetModel({{0, 0, 0, 10, 0}});
  std::vector<LineSegment> many(kMaxSearchSegments + 1, LineSegment{0, 0, 0, 10, 0});
  std::vector<uint8_t> manyLabels(many.size(), 0);
  SearchCorrespondence(manyLabels.data(), static_cast<int>(many.size()), many.data(), 1.0f, 1.0f,
                       ScoreCandidateSet);
  EXPECT_EQ(manyLabels, std::vector<uint8_t>(many.size(), 0xFF));
}

// Each squared length is finite but their float sum is not: every labelled
// assignment then scores infinity, and the first one visited wins.
TEST_F(SearchTest, ScoresThatOverflowFloatKeepTheDefinedOrder) {
  SetModel({{0, 0, 0, 10, 0}, {0, 0, 10, 0, 0}, {5, 0, 5, 10, 0}});
  const float big = 1.5e19f;  // squared: 2.25e38, two of them overflow
  ExpectSameOutcome({{0, 0, 0, big, 0}, {0, 0, big, 0, 0}, {0, 0, 0, 0, 0}}, "two huge");
  ExpectSameOutcome({{3, 0, 3, big, 0}, {0, 0, 0, big, 0}, {0, 0, 1, 0, 0}}, "parallel huge");
}

// Segments as a camera sees the pattern: its lines projected, cut short or
// split, some missing, with stray segments among them, in random order.
std::vector<LineSegment> RandomScene(std::mt19937& rng, const std::vector<LineSegment>& model,
                                     int strays, int maxCount) {
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  const float eye[3] = {100 + 80 * (u(rng) - 0.5f), 75 + 60 * (u(rng) - 0.5f),
                        -(350 + 100 * u(rng))};
  const float target[3] = {100 + 20 * (u(rng) - 0.5f), 75 + 20 * (u(rng) - 0.5f), 0};
  const CameraPose pose = LookAtPose(400, eye, target);
  std::vector<LineSegment> out;
  for (const LineSegment& m : model) {
    if (u(rng) < 0.1f) continue;
    const float t0 = 0.15f * u(rng);
    const float t1 = 1.0f - 0.15f * u(rng);
    LineSegment s{};
    ProjectModelPoint(pose, 320, 240, m.x1 + t0 * (m.x2 - m.x1), m.y1 + t0 * (m.y2 - m.y1), &s.x1,
                      &s.y1);
    ProjectModelPoint(pose, 320, 240, m.x1 + t1 * (m.x2 - m.x1), m.y1 + t1 * (m.y2 - m.y1), &s.x2,
                      &s.y2);
    if (u(rng) < 0.5f) std::swap(s.x1, s.x2), std::swap(s.y1, s.y2);
    out.push_back(s);
  }
  for (int k = 0; k < strays; ++k) {
    const float x = 320 * u(rng), y = 240 * u(rng), a = 6.2832f * u(rng), l = 15 + 100 * u(rng);
    out.push_back({x, y, x + l * std::cos(a), y + l * std::sin(a), 0});
  }
  std::shuffle(out.begin(), out.end(), rng);
  if (static_cast<int>(out.size()) > maxCount) out.resize(maxCount);
  return out;
}

TEST_F(SearchTest, FastSearchMatchesTheDefinedSearchOnRandomScenes) {
  TrackerInit(320, 240, SourcePath("modelo.mdl").c_str());
  const std::vector<LineSegment> model = segmentDetector.detectorModelLines;
  std::mt19937 rng(2024);
  for (int trial = 0; trial < 150; ++trial) {
    const std::vector<LineSegment> segments = RandomScene(rng, model, trial % 4, 9);
    ExpectSameOutcome(segments, ("trial " + std::to_string(trial)).c_str());
  }
  // Small models against many segments, and pure clutter.
  for (int trial = 0; trial < 60; ++trial) {
    SetModel(std::vector<LineSegment>(model.begin(), model.begin() + 2 + trial % 4));
    const std::vector<LineSegment> segments = RandomScene(rng, model, 2 + trial % 6, 10);
    ExpectSameOutcome(segments, ("small model trial " + std::to_string(trial)).c_str());
  }
}

}  // namespace
