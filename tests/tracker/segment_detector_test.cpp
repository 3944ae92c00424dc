// Segment detector: set-up, cell directions, labelling, extraction, merging.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/tracker/reference_pipeline.h"
#include "tests/tracker/test_support.h"
#include "tracker/cell_fit.h"
#include "tracker/edge_image.h"
#include "tracker/line_fit.h"
#include "tracker/line_tracking.h"
#include "tracker/segment_extraction.h"

namespace {

constexpr int kW = 320;
constexpr int kH = 240;

class DetectorTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    ASSERT_EQ(InitSegmentDetector(kW, kH, 10, 10, TinyModelFile().c_str()), 1);
    edge_ = Picture(kW, kH);
  }
  void Set(int x, int y, uint8_t v) { edge_[y * kW + x] = v; }
  // A one-pixel-wide run of edge pixels, the nearest pixel to the line per step
  // along the major axis.
  void Line(float x0, float y0, float x1, float y1, uint8_t v = 100) {
    const int steps = static_cast<int>(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0)));
    for (int i = 0; i <= steps; ++i) {
      const float t = steps == 0 ? 0.0f : static_cast<float>(i) / steps;
      Set(static_cast<int>(std::lround(x0 + t * (x1 - x0))),
          static_cast<int>(std::lround(y0 + t * (y1 - y0))), v);
    }
  }
  // Gives `label` to the cells (column, row) and counts them.
  void Label(std::initializer_list<std::pair<int, int>> cells, int label) {
    for (const auto& c : cells)
      segmentDetector.cellLabels[c.second * 32 + c.first] = label;
    segmentDetector.labelCellCounts[label] = static_cast<uint8_t>(cells.size());
  }
  int Detect(LineSegment* out) { return DetectSegments(edge_.data(), 20.0f, out, 1.0f); }
  std::vector<uint8_t> edge_;
};

TEST(InitSegmentDetectorTest, SizesCellsAndBuffers) {
  ASSERT_EQ(InitSegmentDetector(kW, kH, 10, 10, TinyModelFile().c_str()), 1);
  const SegmentDetector& det = segmentDetector;
  EXPECT_EQ(det.cellsAcross, 32);
  EXPECT_EQ(det.cellsDown, 24);
  EXPECT_EQ(det.candidateCapacity, 6400);
  EXPECT_EQ(det.detectorModelLineCount, 1);
  EXPECT_EQ(det.detectorModelLines[0].x2, 10.0f);
  EXPECT_EQ(det.smoothBuffer.size(), size_t(kW * 6));
  // A second set-up releases the first and starts again.
  ASSERT_EQ(InitSegmentDetector(100, 80, 10, 10, TinyModelFile().c_str()), 1);
  EXPECT_EQ(segmentDetector.cellsAcross, 10);
  EXPECT_EQ(segmentDetector.candidateCapacity, 2 * 1000);
  FreeSegmentDetector();
  FreeSegmentDetector();
  EXPECT_FALSE(SegmentDetectorReady());
}

TEST(InitSegmentDetectorTest, BadModelFilesFailAndLeaveOnlyTheEdgeStage) {
  const struct {
    const char* name;
    const char* content;  // nullptr: no such file
  } cases[] = {
      {"missing.mdl", nullptr},
      {"nocount.mdl", "lines 0 0 1 1\n"},
      {"short.mdl", "3\n0 0 1 1\n0 0 1 1\n"},
      {"partial.mdl", "1\n0 0 1\n"},
  };
  for (const auto& c : cases) {
    const std::string path = c.content ? WriteTempFile(c.name, c.content)
                                       : ScratchPath(std::string("no-such-dir/") + c.name);
    EXPECT_EQ(InitSegmentDetector(kW, kH, 10, 10, path.c_str()), 0) << c.name;
    EXPECT_FALSE(SegmentDetectorReady()) << c.name;

    // The edge picture still works; detection and tracking touch nothing.
    std::vector<uint8_t> gray = Picture(kW, kH);
    gray[100 * kW + 100] = 255;
    std::vector<uint8_t> edge = Picture(kW, kH);
    ComputeEdgeImage(gray.data(), 25, edge.data());
    EXPECT_EQ(edge[100 * kW + 100], 127) << c.name;
    LineSegment segments[3];
    segments[0] = {1, 2, 3, 4, 9};
    EXPECT_EQ(DetectSegments(edge.data(), 20.0f, segments, 1.0f), 0);
    TrackSegments(edge.data(), 1, segments, 2);
    EXPECT_EQ(segments[0].x1, 1.0f);
    EXPECT_EQ(segments[0].tracked, 9);
  }
  // Unusable sizes fail without setting anything up.
  EXPECT_EQ(InitSegmentDetector(2, 240, 10, 10, TinyModelFile().c_str()), 0);
  EXPECT_TRUE(segmentDetector.smoothBuffer.empty());
  FreeSegmentDetector();
}

TEST_F(DetectorTest, CellDirections) {
  float vx = 0, vy = 0;
  // Four pixels of 1: total 4, never a direction.
  for (int y = 12; y < 16; ++y)
    Set(15, y, 1);
  EXPECT_EQ(FitCellDirection(edge_.data(), 10, 10, 20.0f, &vx, &vy), 0);
  // One more makes 5: a vertical run, Sxx = 0 -> (0, 1).
  Set(15, 16, 1);
  ASSERT_EQ(FitCellDirection(edge_.data(), 10, 10, 20.0f, &vx, &vy), 1);
  EXPECT_EQ(vx, 0.0f);
  EXPECT_EQ(vy, 1.0f);

  // Horizontal run -> (1, 0).
  for (int x = 20; x < 30; ++x)
    Set(x, 25, 50);
  ASSERT_EQ(FitCellDirection(edge_.data(), 20, 20, 20.0f, &vx, &vy), 1);
  EXPECT_EQ(vx, 1.0f);
  EXPECT_EQ(vy, 0.0f);

  // Diagonals: vy >= 0 always, vx carries the slope's sign.
  for (int i = 0; i < 10; ++i)
    Set(40 + i, 40 + i, 80);
  ASSERT_EQ(FitCellDirection(edge_.data(), 40, 40, 20.0f, &vx, &vy), 1);
  EXPECT_NEAR(vx, std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(vy, std::sqrt(0.5f), 1e-6);
  for (int i = 0; i < 10; ++i)
    Set(69 - i, 40 + i, 80);
  ASSERT_EQ(FitCellDirection(edge_.data(), 60, 40, 20.0f, &vx, &vy), 1);
  EXPECT_NEAR(vx, -std::sqrt(0.5f), 1e-6);
  EXPECT_NEAR(vy, std::sqrt(0.5f), 1e-6);

  // A compact blob is not elongated enough.
  for (int y = 83; y < 86; ++y) {
    for (int x = 83; x < 86; ++x)
      Set(x, y, 200);
  }
  EXPECT_EQ(FitCellDirection(edge_.data(), 80, 80, 20.0f, &vx, &vy), 0);

  // The pair fit spans both cells: a vertical run continuing into the cell above.
  for (int y = 100; y < 120; ++y)
    Set(105, y, 60);
  ASSERT_EQ(FitCellPairDirection(edge_.data(), 100, 110, 100, 100, 20.0f, &vx, &vy), 1);
  EXPECT_EQ(vx, 0.0f);
  EXPECT_EQ(vy, 1.0f);
}

TEST_F(DetectorTest, OneVerticalLineIsOneLabelAndOneSegment) {
  // Four lines so that at least four labels arise; the vertical one runs
  // through a column of cells (x = 155, cell column 15).
  Line(155, 12, 155, 200);
  Line(30, 35, 120, 35);
  Line(200, 65, 300, 65);
  Line(30, 215, 120, 215);
  LineSegment segments[kMaxSegments];
  const int n = Detect(segments);
  ASSERT_EQ(n, 4);
  const SegmentDetector& det = segmentDetector;
  const int label = det.cellLabels[2 * 32 + 15];
  ASSERT_NE(label, 0);
  for (int row = 2; row <= 19; ++row)
    EXPECT_EQ(det.cellLabels[row * 32 + 15], label) << row;
  // Segments come in label order, that is cell scan order from the bottom
  // row: the vertical line starts in cell row 1. Its last pixel (y = 200) is
  // alone in its cell and gives no direction.
  EXPECT_EQ(segments[0].x1, 155.0f);
  EXPECT_EQ(segments[0].x2, 155.0f);
  EXPECT_EQ(segments[0].y1, 12.0f);
  EXPECT_EQ(segments[0].y2, 199.0f);
  EXPECT_EQ(segments[1].y1, 35.0f);
}

TEST_F(DetectorTest, ThreeChainsAreTooFewAndLeaveSegmentsAlone) {
  Line(30, 35, 300, 35);
  Line(30, 105, 300, 105);
  Line(155, 122, 155, 220);
  LineSegment segments[2];
  segments[0] = {7, 7, 7, 7, 7};
  EXPECT_EQ(Detect(segments), 0);
  EXPECT_EQ(segments[0].x1, 7.0f);
  // A fourth chain is enough.
  Line(30, 205, 120, 205);
  LineSegment more[kMaxSegments];
  EXPECT_EQ(Detect(more), 4);
}

TEST_F(DetectorTest, ABlobBreaksAChainIntoTwoLabelsThatMergeBack) {
  Line(20, 55, 300, 55);
  for (int y = 52; y < 59; ++y) {
    for (int x = 152; x < 159; ++x)
      Set(x, y, 200);
  }
  Line(30, 105, 300, 105);
  Line(30, 155, 300, 155);
  Line(30, 205, 300, 205);
  LineSegment segments[kMaxSegments];
  const int n = Detect(segments);
  const SegmentDetector& det = segmentDetector;
  EXPECT_EQ(det.cellLabels[5 * 32 + 15], 0);  // the blob's cell
  EXPECT_NE(det.cellLabels[5 * 32 + 14], det.cellLabels[5 * 32 + 16]);
  // The two pieces are collinear: one segment over all their pixels.
  ASSERT_EQ(n, 4);
  EXPECT_LT(segments[0].x1, 25.0f);
  EXPECT_GT(segments[0].x2, 295.0f);
}

TEST_F(DetectorTest, SingleCellLabelsGiveNoSegment) {
  Label({{3, 3}}, 1);
  for (int x = 31; x < 39; ++x)
    Set(x, 35, 9);
  LineSegment segments[2];
  EXPECT_EQ(ExtractSegments(edge_.data(), 2, segments), 0);
}

TEST_F(DetectorTest, SquaredLength200IsDroppedAndJustAboveIsKept) {
  // Equal weights at a 14 x 2 box's corners: no covariance, so the fit falls
  // back to the box diagonal, of squared length exactly 200.
  for (int x : {101, 115}) {
    for (int y : {101, 103})
      Set(x, y, 10);
  }
  Label({{10, 10}, {11, 10}}, 1);
  // A weighted three-pixel cloud whose fitted line crosses its box with a
  // squared length of 200.4996.
  Set(41, 41, 1);
  Set(44, 43, 6);
  Set(52, 51, 1);
  Label({{4, 4}, {5, 5}}, 2);
  LineSegment segments[2];
  ASSERT_EQ(ExtractSegments(edge_.data(), 3, segments), 1);
  const float dx = segments[0].x2 - segments[0].x1;
  const float dy = segments[0].y2 - segments[0].y1;
  EXPECT_NEAR(dx * dx + dy * dy, 200.4996f, 1e-3f);
  EXPECT_EQ(segments[0].x2, 52.0f);
}

TEST_F(DetectorTest, MergeTestsAgainstTheSegmentAsItWasBeforeThePass) {
  // Four horizontal pieces, labels in this order (x ranges, rows):
  //   A 100..120 @ 20, B 60..80 @ 21, C 130..150 @ 23, D 20..40 @ 29.
  // Pass 1: B joins A. C fails against A as it was (seen from A's midpoint
  // (110, 20) its end (130, 23) is 8.5 degrees off), though it would pass
  // against the refitted A+B. D fails against A and joins C. Pass 2: C+D is
  // not collinear with A+B. Testing against the refitted segment within the
  // pass would instead have given A+B+C and D.
  const struct {
    int x0, x1, y;
  } pieces[] = {{100, 120, 20}, {60, 80, 21}, {130, 150, 23}, {20, 40, 29}};
  int label = 1;
  for (const auto& p : pieces) {
    for (int x = p.x0; x <= p.x1; ++x)
      Set(x, p.y, 50);
    if (label == 1) Label({{10, 2}, {11, 2}, {12, 2}}, 1);
    if (label == 2) Label({{6, 2}, {7, 2}, {8, 2}}, 2);
    if (label == 3) Label({{13, 2}, {14, 2}, {15, 2}}, 3);
    if (label == 4) Label({{2, 2}, {3, 2}, {4, 2}}, 4);
    ++label;
  }
  LineSegment segments[4];
  ASSERT_EQ(ExtractSegments(edge_.data(), 5, segments), 2);
  // A + B: 42 pixels on rows 20 and 21, exactly horizontal at the mean row.
  EXPECT_EQ(segments[0].x1, 60.0f);
  EXPECT_EQ(segments[0].x2, 120.0f);
  EXPECT_EQ(segments[0].y1, 20.5f);
  EXPECT_EQ(segments[0].y2, 20.5f);
  // C + D: a fitted line from D to C, sloping down to the right, clipped
  // where it leaves the box of rows 23..29.
  EXPECT_LT(segments[1].x1, 40.0f);
  EXPECT_GT(segments[1].x2, 130.0f);
  EXPECT_EQ(segments[1].y1, 29.0f);
  EXPECT_EQ(segments[1].y2, 23.0f);
  EXPECT_EQ(segmentDetector.candidatePointCounts[2], 42);
}

TEST_F(DetectorTest, OverfullCandidatesAreCappedAndMergesThatWouldOverflowAreNotMade) {
  // Two collinear horizontal pieces of 21 pixels each; with room for 30
  // pixels per candidate the merge is refused and both stay.
  segmentDetector.candidateCapacity = 30;
  for (int x = 20; x <= 40; ++x)
    Set(x, 25, 50);
  for (int x = 60; x <= 80; ++x)
    Set(x, 25, 50);
  Label({{2, 2}, {3, 2}, {4, 2}}, 1);
  Label({{6, 2}, {7, 2}, {8, 2}}, 2);
  LineSegment segments[2];
  ASSERT_EQ(ExtractSegments(edge_.data(), 3, segments), 2);
  EXPECT_EQ(segments[0].x2, 40.0f);
  EXPECT_EQ(segments[1].x1, 60.0f);
  // A label with more pixels than that keeps the first 30 it collects.
  for (int x = 100; x <= 140; ++x)
    Set(x, 25, 50);
  Label({{10, 2}, {11, 2}, {12, 2}, {13, 2}, {14, 2}}, 3);
  LineSegment more[3];
  ASSERT_EQ(ExtractSegments(edge_.data(), 4, more), 3);
  EXPECT_EQ(segmentDetector.candidatePointCounts[2], 30);
  EXPECT_EQ(more[2].x1, 100.0f);
  EXPECT_EQ(more[2].x2, 129.0f);
}

TEST_F(DetectorTest, MoreThanAHundredLabelsKeepTheFirstHundred) {
  // 7 short vertical chains in each of 15 cell columns: 105 labels of two
  // cells each, staggered so that no two are collinear.
  int label = 1;
  for (int col = 1; col <= 29; col += 2) {
    for (int k = 0; k < 7; ++k) {
      const int row = 1 + 3 * k;
      const int x = col * 10 + 1 + (k % 2) * 7;
      for (int y = row * 10 + 1; y <= row * 10 + 18; ++y)
        Set(x, y, 40);
      Label({{col, row}, {col, row + 1}}, label++);
    }
  }
  ASSERT_EQ(label, 106);
  const int n = CollectLabelCandidates(edge_.data(), label);
  EXPECT_EQ(n, kCandidateCount);
  std::vector<int> counts(segmentDetector.candidatePointCounts,
                          segmentDetector.candidatePointCounts + n);
  EXPECT_EQ(ReferenceCollectCandidates(edge_.data(), label), n);
  EXPECT_EQ(std::vector<int>(segmentDetector.candidatePointCounts,
                             segmentDetector.candidatePointCounts + n),
            counts);
  LineSegment segments[kMaxSegments];
  EXPECT_GT(ExtractSegments(edge_.data(), label, segments), 0);
}

TEST_F(DetectorTest, CollectingMatchesAScanPerLabelOnRandomPictures) {
  std::mt19937 rng(99);
  LineSegment segments[kMaxSegments];
  for (int trial = 0; trial < 20; ++trial) {
    std::fill(edge_.begin(), edge_.end(), 0);
    for (int k = 0; k < 30; ++k) {
      const float x0 = 11 + rng() % 298, y0 = 11 + rng() % 218;
      const float angle = (rng() % 360) * 3.14159265f / 180;
      const float len = 15 + rng() % 80;
      const float x1 = std::clamp(x0 + len * std::cos(angle), 11.0f, 308.0f);
      const float y1 = std::clamp(y0 + len * std::sin(angle), 11.0f, 228.0f);
      Line(x0, y0, x1, y1, static_cast<uint8_t>(1 + rng() % 255));
    }
    Detect(segments);  // leaves labels and counts of this picture
    int labelEnd = 1;
    for (int v : segmentDetector.cellLabels)
      labelEnd = std::max(labelEnd, v + 1);
    const int n = CollectLabelCandidates(edge_.data(), labelEnd);
    const size_t stride = segmentDetector.candidateCapacity;
    std::vector<int> counts(segmentDetector.candidatePointCounts,
                            segmentDetector.candidatePointCounts + n);
    std::vector<float> xs;
    std::vector<uint8_t> ws;
    for (int k = 0; k < n; ++k) {
      for (int i = 0; i < counts[k]; ++i) {
        xs.push_back(segmentDetector.candidatePoints[k * stride + i].x);
        xs.push_back(segmentDetector.candidatePoints[k * stride + i].y);
        ws.push_back(segmentDetector.candidateWeights[k * stride + i]);
      }
    }
    ASSERT_EQ(ReferenceCollectCandidates(edge_.data(), labelEnd), n);
    size_t p = 0, q = 0;
    for (int k = 0; k < n; ++k) {
      ASSERT_EQ(segmentDetector.candidatePointCounts[k], counts[k]);
      for (int i = 0; i < counts[k]; ++i) {
        ASSERT_EQ(segmentDetector.candidatePoints[k * stride + i].x, xs[p++]);
        ASSERT_EQ(segmentDetector.candidatePoints[k * stride + i].y, xs[p++]);
        ASSERT_EQ(segmentDetector.candidateWeights[k * stride + i], ws[q++]);
      }
    }
  }
}

TEST(FitSegmentToPixelsTest, RunsAndFits) {
  // A cluster spanning less than 2 rows: exactly horizontal at the mean row.
  const Point2D flat[] = {{10, 5}, {11, 5}, {12, 6}, {20, 6}, {25, 5}};
  const uint8_t w[] = {1, 200, 3, 4, 5};
  LineSegment s;
  s.tracked = 42;
  FitSegmentToPixels(flat, w, 5, &s);
  EXPECT_EQ(s.x1, 10.0f);
  EXPECT_EQ(s.x2, 25.0f);
  EXPECT_EQ(s.y1, 5.4f);
  EXPECT_EQ(s.y2, 5.4f);
  EXPECT_EQ(s.tracked, 42);
  // Less than 2 columns wide: vertical at the mean column.
  const Point2D tall[] = {{7, 1}, {8, 9}};
  FitSegmentToPixels(tall, w, 2, &s);
  EXPECT_EQ(s.x1, 7.5f);
  EXPECT_EQ(s.y1, 1.0f);
  EXPECT_EQ(s.y2, 9.0f);
  // An exact diagonal: the fit runs corner to corner of its box.
  const Point2D diag[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
  const uint8_t ones[] = {1, 1, 1, 1, 1};
  FitSegmentToPixels(diag, ones, 5, &s);
  EXPECT_FLOAT_EQ(s.x1, 0.0f);
  EXPECT_FLOAT_EQ(s.y1, 0.0f);
  EXPECT_FLOAT_EQ(s.x2, 4.0f);
  EXPECT_FLOAT_EQ(s.y2, 4.0f);
}

TEST(FitSegmentToPixelsTest, SteepCloudsAreFittedAlongTheirLength) {
  // A vertical line's pixels with a stray pixel on each side at its tip, as
  // the response at a line end gives: 3 columns wide, so not a vertical run.
  // Regressing y on x would turn the fit across the line (the strays fix the
  // slope); the fit of x on y follows it.
  std::vector<Point2D> points;
  std::vector<uint8_t> weights;
  points.push_back({186, 143});
  weights.push_back(40);
  points.push_back({188, 143});
  weights.push_back(40);
  for (int y = 143; y <= 191; ++y) {
    points.push_back({187, static_cast<float>(y)});
    weights.push_back(105);
  }
  LineSegment s;
  FitSegmentToPixels(points.data(), weights.data(), static_cast<int>(points.size()), &s);
  EXPECT_NEAR(s.x1, 187.0f, 0.05f);
  EXPECT_NEAR(s.x2, 187.0f, 0.05f);
  EXPECT_EQ(s.y1, 143.0f);
  EXPECT_EQ(s.y2, 191.0f);
}

TEST(IsCollinearTest, DirectionAndEndPointsWithinTheThreshold) {
  segmentDetector.cosThreshold = 0.997f;
  const float d[2] = {1.0f, 0.0f};
  const float p[2] = {0.0f, 0.0f};
  // tan(acos(0.997)) = 0.0776: an end point 7 px off at 100 px passes, 8 px fails.
  const struct {
    LineSegment s;
    int expected;
  } cases[] = {
      {{100, 0, 200, 0, 0}, 1},  {{-200, 0, -100, 0, 0}, 1},  // antiparallel side too
      {{100, 7, 200, 7, 0}, 1},  {{100, 8, 200, 8, 0}, 0},
      {{100, 0, 200, 10, 0}, 0},  // tilted 5.7 degrees
      {{0, 0, 100, 0, 0}, 1},     // an end point on the midpoint: a zero vector passes
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsCollinear(d, p, c.s), c.expected) << c.s.y1;
  segmentDetector = SegmentDetector{};
}

}  // namespace
