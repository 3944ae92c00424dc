#include "geometry/homography.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

#include "geometry/homography_mapping.h"

namespace {

constexpr Homography kIdentity{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
constexpr Homography kDoubleScale{{2, 0, 0, 0, 2, 0, 0, 0, 1}};

// A value no computation here produces, to see what was left unwritten.
constexpr float kUnwritten = 12345.0f;

Homography UnwrittenHomography() {
  Homography h;
  for (float& v : h.h)
    v = kUnwritten;
  return h;
}

void ExpectHomographyNear(const Homography& actual, const double (&expected)[9], double tolerance) {
  for (int k = 0; k < 9; ++k)
    EXPECT_NEAR(actual.h[k], expected[k], tolerance) << "h" << k;
}

// Exact image of (x, y) under the row-major homography g, rounded to float.
Point2D MapExactly(const double (&g)[9], float x, float y) {
  const double w = g[6] * x + g[7] * y + g[8];
  return {static_cast<float>((g[0] * x + g[1] * y + g[2]) / w),
          static_cast<float>((g[3] * x + g[4] * y + g[5]) / w), 0};
}

// g scaled so that its denominator is 1 at (x, y).
void ScaleToUnitW(const double (&g)[9], double x, double y, double (&scaled)[9]) {
  const double w = g[6] * x + g[7] * y + g[8];
  for (int k = 0; k < 9; ++k)
    scaled[k] = g[k] / w;
}

// ---- EstimateHomography -------------------------------------------------

// A 100-unit square shown twice as large. Only the first count - 1
// correspondences count, so the fifth image point, however wild, changes
// nothing; the centroid of the four used corners is (50, 50), where w = 1.
TEST(EstimateHomographyTest, SquareAtDoubleScaleIgnoresTheLastCorrespondence) {
  const Point2D model[5] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}, {50, 50}};
  const Point2D fifthImagePoints[] = {{100, 100}, {0, 0}, {-5000, 7000}, {1e6f, -3e5f}};
  const double expected[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};

  Homography first;
  for (size_t c = 0; c < std::size(fifthImagePoints); ++c) {
    SCOPED_TRACE("fifth image point #" + std::to_string(c));
    const Point2D image[5] = {{0, 0}, {200, 0}, {200, 200}, {0, 200}, fifthImagePoints[c]};
    Homography h = UnwrittenHomography();
    EXPECT_EQ(EstimateHomography(&h, 5, model, image), 1);
    ExpectHomographyNear(h, expected, 1e-5);
    if (c == 0) first = h;
    for (int k = 0; k < 9; ++k)
      EXPECT_EQ(h.h[k], first.h[k]) << "h" << k;
  }
}

// An exact perspective mapping is recovered, scaled so that w = 1 at the
// centroid of the first count - 1 model points. With seven points the last
// one is far away and its image is nonsense: counting it would move both the
// fit and the centroid.
TEST(EstimateHomographyTest, RecoversPerspectiveScaledAtCentroidOfUsedPoints) {
  const double truth[9] = {1.5, 0.25, 4, -0.5, 2, 3, 0.05, 0.1, 1};
  const Point2D model[7] = {{0, 0}, {4, 0}, {4, 3}, {0, 3}, {1, 2}, {3, 1}, {40, -30}};
  Point2D image[7];
  for (int i = 0; i < 6; ++i)
    image[i] = MapExactly(truth, model[i].x, model[i].y);
  image[6] = {-700, 900, 0};

  struct Case {
    int count;
    double centroidX, centroidY;  // of the first count - 1 model points
  };
  const Case cases[] = {{5, 2.0, 1.5}, {7, 2.0, 1.5}};
  for (const Case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count));
    double expected[9];
    ScaleToUnitW(truth, c.centroidX, c.centroidY, expected);
    Homography h;
    EXPECT_EQ(EstimateHomography(&h, c.count, model, image), 1);
    ExpectHomographyNear(h, expected, 2e-5);
  }
}

// The first four corners of the square (count 4) leave three
// correspondences, too few for a homography; fewer still (down to none, or a
// negative count) read nothing beyond the arrays, and the output is written
// all the same.
TEST(EstimateHomographyTest, TooFewCorrespondencesAreSingular) {
  const Point2D square[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const Point2D squareImage[4] = {{0, 0}, {200, 0}, {200, 200}, {0, 200}};
  for (const int count : {4, 3, 2, 1, 0, -1}) {
    SCOPED_TRACE("count " + std::to_string(count));
    // Exactly count points, so that a read past them is caught by the sanitizer.
    const size_t size = count > 0 ? static_cast<size_t>(count) : 0;
    const std::vector<Point2D> model(square, square + size);
    const std::vector<Point2D> image(squareImage, squareImage + size);
    Homography h = UnwrittenHomography();
    EXPECT_EQ(EstimateHomography(&h, count, model.data(), image.data()), 0);
    for (int k = 0; k < 9; ++k) {
      EXPECT_NE(h.h[k], kUnwritten) << "h" << k;
      EXPECT_TRUE(std::isfinite(h.h[k])) << "h" << k;
    }
  }
}

// Rich models have up to 500 corners, more than the 200 correspondences the
// design matrix holds: the first 200 are used and the rest ignored, so 250
// correspondences whose tail is nonsense give the same result as 201.
TEST(EstimateHomographyTest, UsesAtMostTheFirst200Correspondences) {
  const double truth[9] = {1.5, 0.25, 4, -0.5, 2, 3, 0.01, 0.02, 1};
  std::vector<Point2D> model(250);
  std::vector<Point2D> image(250);
  for (int i = 0; i < 200; ++i) {
    model[i] = {static_cast<float>(i % 20), static_cast<float>(i / 20), 0};
    image[i] = MapExactly(truth, model[i].x, model[i].y);
  }
  for (int i = 200; i < 250; ++i) {
    model[i] = {1000.0f + i, -static_cast<float>(i), 0};
    image[i] = {-7, 3, 0};
  }
  double expected[9];
  ScaleToUnitW(truth, 9.5, 4.5, expected);  // centroid of the 20 x 10 grid

  Homography atCapacity;
  EXPECT_EQ(EstimateHomography(&atCapacity, 201, model.data(), image.data()), 1);
  ExpectHomographyNear(atCapacity, expected, 1e-3);
  Homography overCapacity = UnwrittenHomography();
  EXPECT_EQ(EstimateHomography(&overCapacity, 250, model.data(), image.data()), 1);
  for (int k = 0; k < 9; ++k)
    EXPECT_EQ(overCapacity.h[k], atCapacity.h[k]) << "h" << k;
}

// ---- SolveSmallSystem ---------------------------------------------------

struct SmallSystem {
  const char* name;
  int n;
  float matrix[3][3];
  float rhs[3];
};

// Copies a small system into the solver's row stride.
void Load(const SmallSystem& s, float (*matrix)[kSmallSystemStride], float* rhs) {
  for (int r = 0; r < s.n; ++r) {
    for (int c = 0; c < s.n; ++c)
      matrix[r][c] = s.matrix[r][c];
    rhs[r] = s.rhs[r];
  }
}

// The pivot row is the one whose column entry is largest relative to its own
// largest active entry; the reduced diagonal left in the destroyed matrix
// shows which rows were taken. Every system here has the solution (1, 1[, 1])
// and reduces exactly in floats.
TEST(SolveSmallSystemTest, ChoosesScaledPivots) {
  struct Case {
    SmallSystem system;
    float diagonal[3];
  };
  const Case cases[] = {
      // Ratios 1/10000 and 2/1: the second row is the first pivot.
      {{"second row pivots", 2, {{1, 10000}, {2, 1}}, {10001, 3}}, {2, 9999.5f}},
      // Unscaled pivoting would take the first row for its larger 3.
      {{"scale beats magnitude", 2, {{3, 10000}, {2, 1}}, {10003, 3}}, {2, 9998.5f}},
      // Equal ratios 1/2 and 2/4: the first row wins, no swap.
      {{"tie keeps first row", 2, {{1, 2}, {2, -4}}, {3, -2}}, {1, -8}},
      // At the second step row 1 is measured by its active entries (2, 1), not
      // by the 1000 it had in the first column, and beats row 2's 1/2.
      {{"scale taken afresh", 3, {{1, 0, 0}, {1000, 2, 1}, {0, 1, 2}}, {1, 1003, 3}}, {1, 2, 1.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system.name);
    float matrix[kSmallSystemStride][kSmallSystemStride] = {};
    float rhs[kSmallSystemStride] = {};
    Load(c.system, matrix, rhs);
    ASSERT_EQ(SolveSmallSystem(c.system.n, matrix, rhs), 1);
    for (int k = 0; k < c.system.n; ++k) {
      EXPECT_EQ(rhs[k], 1.0f) << "x" << k;
      EXPECT_EQ(matrix[k][k], c.diagonal[k]) << "pivot " << k;
    }
  }
}

TEST(SolveSmallSystemTest, ReportsSingularSystemsWithTolerance1e10) {
  const float atTolerance = 1e-10f;
  const float aboveTolerance = std::nextafter(atTolerance, 1.0f);
  struct Case {
    SmallSystem system;
    int result;
  };
  const Case cases[] = {
      {{"zero row", 3, {{1, 2, 3}, {0, 0, 0}, {4, 5, 7}}, {1, 1, 1}}, 0},
      // Below the tolerance a row counts as zero, though elimination by the
      // first row would have grown it to a usable -50.
      {{"row below tolerance", 2, {{1, 1e12f}, {5e-11f, 5e-11f}}, {1, 1}}, 0},
      // Row 1 is twice row 0 and dies among the active columns of step 2.
      {{"row dead after elimination", 3, {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}, {1, 1, 1}}, 0},
      {{"no row qualifies as pivot", 2, {{0, 1}, {0, 2}}, {1, 1}}, 0},
      {{"last pivot vanishes", 2, {{1, 2}, {2, 4}}, {1, 1}}, 0},
      {{"last pivot at tolerance", 1, {{atTolerance}}, {1}}, 0},
      {{"last pivot above tolerance", 1, {{aboveTolerance}}, {1}}, 1},
      // A row whose largest entry is the tolerance itself is alive and may pivot.
      {{"row at tolerance pivots", 2, {{atTolerance, 0}, {0, 1}}, {1, 1}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system.name);
    float matrix[kSmallSystemStride][kSmallSystemStride] = {};
    float rhs[kSmallSystemStride] = {};
    Load(c.system, matrix, rhs);
    EXPECT_EQ(SolveSmallSystem(c.system.n, matrix, rhs), c.result);
  }
}

TEST(SolveSmallSystemTest, RejectsSizesOutsideTheStrideWithoutTouchingAnything) {
  for (const int n : {0, -1, kSmallSystemStride + 1}) {
    SCOPED_TRACE("n " + std::to_string(n));
    float matrix[kSmallSystemStride][kSmallSystemStride] = {};
    float rhs[kSmallSystemStride] = {};
    for (float& v : rhs)
      v = kUnwritten;
    EXPECT_EQ(SolveSmallSystem(n, matrix, rhs), 0);
    for (const float v : rhs)
      EXPECT_EQ(v, kUnwritten);
  }
}

// ---- MapSegments --------------------------------------------------------

TEST(MapSegmentsTest, MapsBothEndPointsAndLeavesTheTrackedWord) {
  struct Case {
    const char* name;
    Homography h;
    LineSegment in, expected;
  };
  const Case cases[] = {
      {"double scale", kDoubleScale, {10, 20, 30, 40, 0}, {20, 40, 60, 80, 0}},
      {"translation", {{1, 0, 5, 0, 1, -3, 0, 0, 1}}, {10, 20, 30, 40, 0}, {15, 17, 35, 37, 0}},
      // w = 1 + x / 2: 2 at x = 2, 4 at x = 6.
      {"perspective", {{1, 0, 0, 0, 1, 0, 0.5f, 0, 1}}, {2, 4, 6, -8, 0}, {1, 2, 1.5f, -2, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LineSegment out[1];
    out[0].tracked = 7;
    MapSegments(1, out, &c.in, c.h);
    EXPECT_FLOAT_EQ(out[0].x1, c.expected.x1);
    EXPECT_FLOAT_EQ(out[0].y1, c.expected.y1);
    EXPECT_FLOAT_EQ(out[0].x2, c.expected.x2);
    EXPECT_FLOAT_EQ(out[0].y2, c.expected.y2);
    EXPECT_EQ(out[0].tracked, 7);
  }
}

TEST(MapSegmentsTest, WritesExactlyCountSegments) {
  const LineSegment in[3] = {{10, 20, 30, 40, 0}, {1, 2, 3, 4, 0}, {5, 6, 7, 8, 0}};
  for (const int count : {0, 2}) {
    SCOPED_TRACE("count " + std::to_string(count));
    LineSegment out[3];
    for (LineSegment& s : out)
      s = {kUnwritten, kUnwritten, kUnwritten, kUnwritten, 7};
    MapSegments(count, out, in, kDoubleScale);
    for (int i = 0; i < 3; ++i) {
      const bool written = i < count;
      EXPECT_EQ(out[i].x1, written ? 2 * in[i].x1 : kUnwritten) << i;
      EXPECT_EQ(out[i].y2, written ? 2 * in[i].y2 : kUnwritten) << i;
      EXPECT_EQ(out[i].tracked, 7) << i;
    }
  }
}

// The second end point is mapped from the input, not from the half-written output.
TEST(MapSegmentsTest, MapsInPlace) {
  LineSegment segments[1] = {{10, 20, 30, 40, 1}};
  MapSegments(1, segments, segments, {{0, 1, 0, 1, 0, 0, 0, 0, 1}});  // swaps x and y
  EXPECT_EQ(segments[0].x1, 20);
  EXPECT_EQ(segments[0].y1, 10);
  EXPECT_EQ(segments[0].x2, 40);
  EXPECT_EQ(segments[0].y2, 30);
  EXPECT_EQ(segments[0].tracked, 1);
}

// ---- BuildCalibrationGrid -----------------------------------------------

// Box (0, 0)-(70, 140), identity, 8 x 8: steps of 10 along X (slowest) and 20
// along Y, both bounds included; every step is exact in floats.
TEST(BuildCalibrationGridTest, EightByEightGridOverTheModelBox) {
  Point2D model[64];
  Point2D image[64];
  BuildCalibrationGrid(0, 0, 70, 140, kIdentity, 8, 8, model, image);

  EXPECT_EQ(model[1].y, 20);
  EXPECT_EQ(model[7].y, 140);
  EXPECT_EQ(model[8].x, 10);
  EXPECT_EQ(model[63].x, 70);
  EXPECT_EQ(model[63].y, 140);
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const int k = i * 8 + j;
      SCOPED_TRACE("point " + std::to_string(k));
      EXPECT_EQ(model[k].x, 10.0f * i);
      EXPECT_EQ(model[k].y, 20.0f * j);
      EXPECT_EQ(model[k].flag, 1);
      EXPECT_EQ(image[k].x, model[k].x);
      EXPECT_EQ(image[k].y, model[k].y);
      EXPECT_EQ(image[k].flag, 1);
    }
  }
}

// Two columns of three points under w = 1 + x / 10, which halves the far column.
TEST(BuildCalibrationGridTest, RectangularGridIsOrderedXSlowestAndMapped) {
  const Homography h{{1, 0, 0, 0, 1, 0, 0.1f, 0, 1}};
  Point2D model[7];
  Point2D image[7];
  model[6] = image[6] = {kUnwritten, kUnwritten, 0};
  BuildCalibrationGrid(0, 0, 10, 20, h, 2, 3, model, image);

  const Point2D expectedModel[6] = {{0, 0}, {0, 10}, {0, 20}, {10, 0}, {10, 10}, {10, 20}};
  const Point2D expectedImage[6] = {{0, 0}, {0, 10}, {0, 20}, {5, 0}, {5, 5}, {5, 10}};
  for (int k = 0; k < 6; ++k) {
    SCOPED_TRACE("point " + std::to_string(k));
    EXPECT_EQ(model[k].x, expectedModel[k].x);
    EXPECT_EQ(model[k].y, expectedModel[k].y);
    EXPECT_FLOAT_EQ(image[k].x, expectedImage[k].x);
    EXPECT_FLOAT_EQ(image[k].y, expectedImage[k].y);
    EXPECT_EQ(image[k].flag, 1);
  }
  EXPECT_EQ(model[6].x, kUnwritten);
  EXPECT_EQ(image[6].x, kUnwritten);
}

// A model on one horizontal line: dy = 0, so each column's points coincide.
TEST(BuildCalibrationGridTest, FlatBoxGivesCoincidentColumns) {
  Point2D model[64];
  Point2D image[64];
  BuildCalibrationGrid(0, 5, 70, 5, kIdentity, 8, 8, model, image);
  for (int k = 0; k < 64; ++k) {
    EXPECT_EQ(model[k].x, 10.0f * (k / 8)) << k;
    EXPECT_EQ(model[k].y, 5.0f) << k;
  }
}

// Coordinates advance by repeated addition: seven steps of 0.1f end at
// 0x1.666668p-1, two float steps above 0.7f (which 7 * 0.1f would give).
TEST(BuildCalibrationGridTest, CoordinatesAdvanceByRepeatedAddition) {
  Point2D model[64];
  Point2D image[64];
  BuildCalibrationGrid(0, 0, 0.7f, 0.7f, kIdentity, 8, 8, model, image);
  EXPECT_EQ(model[8].x, 0.1f);
  EXPECT_EQ(model[63].x, 0x1.666668p-1f);
  EXPECT_EQ(model[63].y, 0x1.666668p-1f);
  EXPECT_NE(model[63].x, 0.7f);
}

}  // namespace
