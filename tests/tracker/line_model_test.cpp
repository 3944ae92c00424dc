// The line model file, the model's extents and line intersections.
#include "geometry/line_model.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/line_intersections.h"
#include "tests/tracker/test_support.h"

namespace {

class LineModelTest : public TrackerTest {};

TEST_F(LineModelTest, ReadsCountAndRecordsOrGivesAnEmptyModel) {
  const struct {
    const char* content;
    int count;
  } cases[] = {
      {"2 0 0 100 0 0 0 0 100", 2},           // one text line is fine
      {"2\n1 2 3 4\n5 6 7 8\n9 9 9 9\n", 2},  // nothing after the last record is read
      {"3\n0 0 1 1\n0 0 1 1\n", 0},           // fewer complete records than the count
      {"2\n0 0 1 1\n0 0 1\n", 0},             // an incomplete record
      {"0\n", 0},
      {"-2\n0 0 1 1\n", 0},
      {"seven\n", 0},
      {"501\n", 0},  // more than the model's room
  };
  for (const auto& c : cases) {
    LineSegment lines[kMaxSegments];
    const std::string path = WriteTempFile("model.mdl", c.content);
    EXPECT_EQ(ReadLineModel(path.c_str(), lines), c.count) << c.content;
  }
  LineSegment lines[kMaxSegments];
  EXPECT_EQ(ReadLineModel(ScratchPath("none.mdl").c_str(), lines), 0);

  ASSERT_EQ(ReadLineModel(WriteTempFile("m.mdl", "2 0 0 100 0 0 0 0 100").c_str(), lines), 2);
  EXPECT_EQ(lines[0].x2, 100.0f);
  EXPECT_EQ(lines[1].y2, 100.0f);
  Point2D corners[kMaxCorners];
  const uint8_t labels[2] = {0xFF, 0xFF};
  // Their one corner, (0, 0), lies on the window's border and counts.
  ASSERT_EQ(IntersectLines(2, lines, corners, 320, 240, labels, 0), 1);
  EXPECT_EQ(corners[0].x, 0.0f);
  EXPECT_EQ(corners[0].y, 0.0f);
}

TEST_F(LineModelTest, ExtentsSpanAllEndPointsAndStartFromRecordZero) {
  const LineSegment lines[] = {{10, 20, 30, 5, 0}, {-4, 50, 12, 60, 0}, {15, 15, 90, 15, 0}};
  ModelExtents box = ComputeModelExtents(3, lines);
  EXPECT_EQ(box.minX, -4.0f);
  EXPECT_EQ(box.maxX, 90.0f);
  EXPECT_EQ(box.minY, 5.0f);
  EXPECT_EQ(box.maxY, 60.0f);
  box = ComputeModelExtents(0, lines);
  EXPECT_EQ(box.minX, 10.0f);
  EXPECT_EQ(box.maxX, 10.0f);
  EXPECT_EQ(box.minY, 20.0f);
  EXPECT_EQ(box.maxY, 20.0f);
}

TEST_F(LineModelTest, TrackerInitSetsTheModelUp) {
  TrackerInit(320, 240, SourcePath("modelo.mdl").c_str());
  const TrackerState& ts = trackerState;
  EXPECT_GE(ts.modelLineCount, 7);
  EXPECT_EQ(ts.modelLineCount, segmentDetector.detectorModelLineCount);
  EXPECT_GE(ts.modelCornerCount, 5);
  EXPECT_LE(ts.modelMinX, ts.modelMaxX);
  // A missing model: empty, with no corners.
  TrackerInit(320, 240, ScratchPath("absent.mdl").c_str());
  EXPECT_EQ(trackerState.modelLineCount, 0);
  EXPECT_EQ(trackerState.modelCornerCount, 0);
}

TEST(IntersectLinesTest, PairsInOrderInsideTheWindow) {
  // Two horizontal and two vertical lines; the segments are short, their
  // lines meet anyway.
  const LineSegment segments[] = {
      {0, 10, 5, 10, 0},    // y = 10
      {50, 0, 50, 3, 0},    // x = 50
      {0, 30, 1, 30, 0},    // y = 30
      {320, 0, 320, 5, 0},  // x = 320: corners on the window's right border count
  };
  const uint8_t all[4] = {0, 1, 2, 3};
  Point2D c[kMaxCorners];
  // Pair order (0,1) (0,2) (0,3) (1,2) (1,3) (2,3); (0,2) and (1,3) are parallel.
  ASSERT_EQ(IntersectLines(4, segments, c, 320, 240, all, 1), 4);
  const float expected[4][2] = {{50, 10}, {320, 10}, {50, 30}, {320, 30}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(c[k].x, expected[k][0]) << k;
    EXPECT_EQ(c[k].y, expected[k][1]) << k;
  }
  // A narrower window drops the corners beyond it.
  EXPECT_EQ(IntersectLines(4, segments, c, 319, 240, all, 1), 2);
  // Mode 1: an unlabelled segment takes no part; mode 0 ignores labels.
  const uint8_t some[4] = {0, 0xFF, 2, 3};
  EXPECT_EQ(IntersectLines(4, segments, c, 320, 240, some, 1), 2);
  EXPECT_EQ(IntersectLines(4, segments, c, 320, 240, some, 0), 4);
  const uint8_t none[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(IntersectLines(4, segments, c, 320, 240, none, 1), 0);
  EXPECT_EQ(IntersectLines(1, segments, c, 320, 240, all, 0), 0);
  // The same line twice gives nothing.
  const LineSegment same[] = {{0, 0, 10, 10, 0}, {20, 20, 30, 30, 0}};
  EXPECT_EQ(IntersectLines(2, same, c, 320, 240, all, 0), 0);
}

TEST(IntersectLinesTest, NeverWritesMoreThanTheCornerArrayHolds) {
  // 40 horizontal and 40 vertical lines: 1600 corners inside the window.
  std::vector<LineSegment> lines;
  for (int i = 0; i < 40; ++i) {
    lines.push_back({0, 5.0f + 5 * i, 1, 5.0f + 5 * i, 0});
    lines.push_back({5.0f + 7 * i, 0, 5.0f + 7 * i, 1, 0});
  }
  std::vector<Point2D> corners(kMaxCorners + 1);
  corners[kMaxCorners].x = -7;
  EXPECT_EQ(IntersectLines(80, lines.data(), corners.data(), 320, 240, nullptr, 0), kMaxCorners);
  EXPECT_EQ(corners[kMaxCorners].x, -7.0f);
}

}  // namespace
