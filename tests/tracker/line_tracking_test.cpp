// Line tracking on small hand-made edge pictures.
#include "tracker/line_tracking.h"

#include <gtest/gtest.h>

#include "tests/tracker/test_support.h"

namespace {

constexpr int kW = 80;
constexpr int kH = 60;

class TrackingTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    ASSERT_EQ(InitSegmentDetector(kW, kH, 10, 10, TinyModelFile().c_str()), 1);
    edge_ = Picture(kW, kH);
  }
  void Set(int x, int y, uint8_t v = 50) { edge_[y * kW + x] = v; }
  void Track(LineSegment* s, int count) { TrackSegments(edge_.data(), count, s, 2); }
  int Claimed(int k) const { return segmentDetector.candidatePointCounts[k]; }
  std::vector<uint8_t> edge_;
};

TEST_F(TrackingTest, NothingToTrackChangesNothing) {
  for (int x = 10; x <= 50; ++x)
    Set(x, 20);
  LineSegment s[1] = {{10, 20, 50, 20, 7}};
  Track(s, 0);
  EXPECT_EQ(s[0].tracked, 7);
  Track(s, -3);
  EXPECT_EQ(s[0].tracked, 7);
}

TEST_F(TrackingTest, SegmentsWithFewerThanTwoPixelsAreLostWhereTheyWere) {
  Set(30, 41);  // one pixel in the band of the second segment only
  LineSegment s[2] = {{10, 20, 50, 20, 1}, {10, 40, 50, 40, 1}};
  Track(s, 2);
  EXPECT_EQ(s[0].tracked, 0);
  EXPECT_EQ(s[1].tracked, 0);
  EXPECT_EQ(Claimed(1), 1);
  EXPECT_EQ(s[0].y1, 20.0f);
  EXPECT_EQ(s[1].x2, 50.0f);
}

TEST_F(TrackingTest, LinesAreFoundWithinTheBandAndStrictlyInsideTheBox) {
  // Horizontal segment at row 20: the box is 18 < y < 22, so a line moved
  // 2 rows lies on the box bound and is lost; a slanted one within 2 pixels
  // of the line is found.
  const struct {
    int row;
    int tracked;
  } cases[] = {{20, 1}, {21, 1}, {19, 1}, {22, 0}, {18, 0}, {23, 0}};
  for (const auto& c : cases) {
    std::fill(edge_.begin(), edge_.end(), 0);
    for (int x = 10; x <= 50; ++x)
      Set(x, c.row);
    LineSegment s[1] = {{10, 20, 50, 20, 0}};
    Track(s, 1);
    EXPECT_EQ(s[0].tracked, c.tracked) << c.row;
    if (c.tracked) {
      EXPECT_EQ(s[0].y1, static_cast<float>(c.row));
    }
  }
}

TEST_F(TrackingTest, SlantedLineMovedWithinTheBandIsFound) {
  // Segment from (10, 20) to (50, 40): its band is 2 pixels across the line,
  // about 2.24 rows. A line shifted 2 rows up stays in it; 3 rows does not.
  const struct {
    int shift;
    int tracked;
  } cases[] = {{0, 1}, {2, 1}, {-2, 1}, {3, 0}, {-3, 0}};
  for (const auto& c : cases) {
    std::fill(edge_.begin(), edge_.end(), 0);
    for (int x = 10; x <= 50; ++x)
      Set(x, 20 + (x - 10) / 2 + c.shift);
    LineSegment s[1] = {{10, 20, 50, 40, 0}};
    Track(s, 1);
    EXPECT_EQ(s[0].tracked, c.tracked) << c.shift;
  }
}

TEST_F(TrackingTest, PixelsClaimedByTwoSegmentsAreUsedByNeither) {
  for (int x = 10; x <= 50; ++x)
    Set(x, 20);  // horizontal line
  for (int y = 5; y <= 40; ++y)
    Set(30, y);  // vertical line crossing it at (30, 20)
  LineSegment s[2] = {{10, 20, 50, 20, 0}, {30, 5, 30, 40, 0}};
  Track(s, 2);
  // Row 20 pixels with 28 < x < 32 lie in both boxes and bands, and so do
  // the column 30 pixels with 18 < y < 22.
  EXPECT_EQ(Claimed(0), 41 - 3);
  EXPECT_EQ(Claimed(1), 36 - 3);
  EXPECT_EQ(s[0].tracked, 1);
  EXPECT_EQ(s[1].tracked, 1);
}

TEST_F(TrackingTest, BoxBoundsAreExcludedAndSegmentsGrowLessThanTheMargin) {
  // Box of (10,20)-(50,20) with margin 2: 8 < x < 52. The line in the new
  // frame is longer on both sides; x = 8 and x = 52 are on the bounds.
  for (int x = 2; x <= 60; ++x)
    Set(x, 20);
  LineSegment s[1] = {{10, 20, 50, 20, 0}};
  Track(s, 1);
  EXPECT_EQ(s[0].x1, 9.0f);
  EXPECT_EQ(s[0].x2, 51.0f);
  EXPECT_EQ(Claimed(0), 43);
}

TEST_F(TrackingTest, ColumnZeroAndRowZeroAreNeverScanned) {
  for (int y = 0; y <= 30; ++y)
    Set(0, y);
  for (int y = 5; y <= 10; ++y)
    Set(1, y);
  for (int x = 0; x <= 30; ++x)
    Set(x, 0);
  LineSegment s[2] = {{0, 0, 0, 30, 0}, {3, 0, 30, 0, 0}};
  Track(s, 2);
  EXPECT_EQ(s[0].tracked, 1);
  EXPECT_EQ(s[0].x1, 1.0f);
  EXPECT_EQ(s[0].y1, 5.0f);
  EXPECT_EQ(s[0].y2, 10.0f);
  EXPECT_EQ(s[1].tracked, 0);
}

TEST_F(TrackingTest, SegmentsBeyondTheHundredthAreLeftAlone) {
  for (int x = 10; x <= 50; ++x)
    Set(x, 20);
  std::vector<LineSegment> s(120, LineSegment{10, 20, 50, 20, 5});
  s[100] = {10, 40, 50, 40, 5};
  Track(s.data(), 120);
  EXPECT_EQ(s[99].tracked, 0);  // every pixel is claimed by many segments
  EXPECT_EQ(s[100].tracked, 5);
  EXPECT_EQ(s[119].tracked, 5);
}

}  // namespace
