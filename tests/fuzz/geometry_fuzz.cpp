// The homography and the camera calibration on arbitrary point sets: the
// homography from corner correspondences with the model mapped through it
// and the calibration grid laid over it, the linear solvers under the
// calibration, the calibration and the OpenGL matrices built from its
// result, the line intersections, and the robust lock's double-precision
// homographies. Degenerate or non-finite input must give the result codes
// the operations promise, the outputs they promise to leave alone must stay
// as they were, and non-finite values are carried through as they come:
// no crash, no undefined behaviour.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "geometry/camera_calibration.h"
#include "geometry/dense_solve.h"
#include "geometry/homography.h"
#include "geometry/homography_mapping.h"
#include "geometry/line_intersections.h"
#include "geometry/linear_solvers.h"
#include "geometry/opengl_matrices.h"
#include "geometry/plane_homography.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Aborts rather than asserts, so a broken promise ends the run with or without NDEBUG, and
// libFuzzer keeps the input that led to it.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Compares bytes, not values: a NaN left alone equals itself, which == would deny, and a 0 turned
// into -0 counts as a change.
template <typename T>
bool SameBits(const T* a, const T* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(T)) == 0;
}

// A value near the pattern's coordinates most of the time, any bit pattern
// otherwise.
float Value(FuzzedDataProvider* input) {
  // Once the input is used up, the provider returns the lowest value of a range, so the choice is
  // 0, the bits are 0 and each further value is 0.0f. A short input therefore ends in zeros, not
  // in an error.
  switch (input->ConsumeIntegralInRange(0, 3)) {
    case 0: {
      const uint32_t bits = input->ConsumeIntegral<uint32_t>();
      float value;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case 1:
      return input->ConsumeFloatingPoint<float>();
    default:
      // Choices 2 and 3 both land here: half steps from -200 to 200, exact in a float, so repeated
      // and collinear points come up easily.
      return static_cast<float>(input->ConsumeIntegralInRange(-400, 400)) * 0.5f;
  }
}

// The double counterpart of Value: one choice in four is any 64-bit pattern, the other three are
// half steps from -200 to 200.
double DoubleValue(FuzzedDataProvider* input) {
  if (input->ConsumeIntegralInRange(0, 3) == 0) {
    const uint64_t bits = input->ConsumeIntegral<uint64_t>();
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  return input->ConsumeIntegralInRange(-400, 400) * 0.5;
}

void HomographyAndGrid(FuzzedDataProvider* input) {
  // Up to the 200 the design matrix holds, plus the last that never counts.
  const int count = input->ConsumeIntegralInRange(0, 201);
  std::vector<Point2D> model(count), image(count);
  for (int i = 0; i < count; ++i) {
    model[i].x = Value(input);
    model[i].y = Value(input);
    image[i].x = Value(input);
    image[i].y = Value(input);
  }
  Homography h;
  const int solved = EstimateHomography(&h, count, model.data(), image.data());
  Check(solved == 0 || solved == 1);

  std::vector<LineSegment> lines(input->ConsumeIntegralInRange(0, 20));
  for (LineSegment& l : lines) {
    l.x1 = Value(input);
    l.y1 = Value(input);
    l.x2 = Value(input);
    l.y2 = Value(input);
    // A marker: the projected segments start at 0, so a mapping that copied whole segments would
    // carry the 7 across and fail the check below.
    l.tracked = 7;
  }
  std::vector<LineSegment> projected(lines.size());
  // Runs whatever `solved` says, so the mapping and the grid also work on the matrix as a failed
  // estimate leaves it.
  MapSegments(static_cast<int>(lines.size()), projected.data(), lines.data(), h);
  for (const LineSegment& p : projected)
    Check(p.tracked == 0);  // only coordinates are written

  const int nx = input->ConsumeIntegralInRange(2, 8);
  const int ny = input->ConsumeIntegralInRange(2, 8);
  std::vector<Point2D> modelGrid(nx * ny), imageGrid(nx * ny);
  BuildCalibrationGrid(Value(input), Value(input), Value(input), Value(input), h, nx, ny,
                       modelGrid.data(), imageGrid.data());
  // Every node of both grids must be flagged, also when its coordinates came out non-finite.
  for (int k = 0; k < nx * ny; ++k)
    Check(modelGrid[k].flag == 1 && imageGrid[k].flag == 1);
}

void LinearSolvers(FuzzedDataProvider* input) {
  // Orders -1 and 0 fill nothing and go to the solver as they are. The upper limit must not exceed
  // kLinearSystemStride: with 12 the last element written is 11 * stride + 11, which lies inside
  // the matrix only for a stride of at least 12.
  const int n = input->ConsumeIntegralInRange(-1, 12);
  std::vector<float> matrix(kLinearSystemStride * kLinearSystemStride);
  for (int k = 0; k < std::max(n, 0); ++k)
    for (int l = 0; l < std::max(n, 0); ++l)
      matrix[k * kLinearSystemStride + l] = Value(input);
  std::vector<float> rhs(std::max(n, 1));
  for (float& v : rhs)
    v = Value(input);
  const int result = SolveLinearSystem(n, matrix.data(), rhs.data());
  // Here 0 means solved, while SolveLeastSquares and SolveSmallSystem below answer only 0 or 1,
  // and for the least squares 1 is the success.
  Check(result == 0 || result == 1 || result == -1);

  const int rows = input->ConsumeIntegralInRange(0, 128);
  // Reaches one past what a design row holds, an order the solver has to refuse.
  const int unknowns = input->ConsumeIntegralInRange(0, kDesignRowLength + 1);
  std::vector<float> design(std::max(rows, 1) * kDesignRowLength);
  for (float& v : design)
    v = Value(input);
  std::vector<float> b(std::max(rows, 1));
  for (float& v : b)
    v = Value(input);
  // b is the right-hand side going in and the solution coming out, so it is copied before the
  // call.
  const std::vector<float> before = b;
  const int fitted = SolveLeastSquares(rows, unknowns, design.data(), b.data());
  Check(fitted == 0 || fitted == 1);
  if (fitted == 0) Check(SameBits(b.data(), before.data(), b.size()));
  // Only the solution values may change: with 4 rows and 2 unknowns, b[0] and b[1] are written and
  // b[2] and b[3] must keep their bits. The subtraction counts on a fit never succeeding with more
  // unknowns than rows; otherwise the unsigned length would wrap.
  if (fitted == 1)
    Check(SameBits(b.data() + unknowns, before.data() + unknowns, b.size() - unknowns));

  const int small = input->ConsumeIntegralInRange(-1, kSmallSystemStride + 1);
  float system[kSmallSystemStride][kSmallSystemStride] = {};
  float smallRhs[kSmallSystemStride] = {};
  // The fill is clamped to the array, but the solver gets `small` unclamped, from -1 to one past
  // the stride.
  for (int k = 0; k < std::min(std::max(small, 0), kSmallSystemStride); ++k) {
    for (int l = 0; l < kSmallSystemStride; ++l)
      system[k][l] = Value(input);
    smallRhs[k] = Value(input);
  }
  const int smallResult = SolveSmallSystem(small, system, smallRhs);
  Check(smallResult == 0 || smallResult == 1);
}

void Calibration(FuzzedDataProvider* input) {
  // Covers counts on both sides of the valid range. Above the limit the arrays really hold n
  // points, so the count alone is the reason to refuse.
  const int n = input->ConsumeIntegralInRange(-1, kMaxCalibrationPoints + 2);
  const int stored = std::max(n, 1);
  std::vector<float> xw(stored), yw(stored), xd(stored), yd(stored);
  for (int i = 0; i < std::max(n, 0); ++i) {
    xw[i] = Value(input);
    yw[i] = Value(input);
    xd[i] = Value(input);
    yd[i] = Value(input);
  }
  float focal = Value(input);
  float translation[3] = {Value(input), Value(input), Value(input)};
  float rotation[9];
  for (float& r : rotation)
    r = Value(input);
  // calibRatios is global and keeps what the previous input left, so the comparison is with its
  // value just before this call.
  float ratios[5];
  std::copy(calibRatios, calibRatios + 5, ratios);
  const float focalBefore = focal;
  float translationBefore[3], rotationBefore[9];
  std::copy(translation, translation + 3, translationBefore);
  std::copy(rotation, rotation + 9, rotationBefore);

  const int result =
      CalibrateCamera(n, xw.data(), yw.data(), xd.data(), yd.data(), &focal, translation, rotation);
  Check(result == 0 || result == 1);
  // Only a count out of range is held to leaving everything alone; a result of 0 for a valid count
  // is accepted without looking at the outputs.
  if (n < 1 || n > kMaxCalibrationPoints) {
    Check(result == 0);
    Check(SameBits(calibRatios, ratios, 5));
    Check(SameBits(&focal, &focalBefore, 1));
    Check(SameBits(translation, translationBefore, 3));
    Check(SameBits(rotation, rotationBefore, 9));
  }
  float projection[16], modelview[16];
  const int width = input->ConsumeIntegralInRange(-1, 1000);
  const int height = input->ConsumeIntegralInRange(-1, 1000);
  // Built after a refusal too, from the arbitrary starting pose, and with widths and heights of 0
  // or -1. The matrices are not inspected; the calls just have to return.
  BuildProjectionMatrix(focal, Value(input), Value(input), width, height, projection);
  BuildModelviewMatrix(translation, rotation, modelview);
}

void Intersections(FuzzedDataProvider* input) {
  // Enough segments for their pairs to overflow the corner array.
  const int count = input->ConsumeIntegralInRange(0, kMaxSegments);
  std::vector<LineSegment> segments(std::max(count, 1));
  std::vector<uint8_t> labels(segments.size());
  const bool repeat = input->ConsumeBool();
  for (int i = 0; i < count; ++i) {
    if (repeat && i >= 8) {
      // The first eight segments stay as read and serve as patterns: segment 17 copies segment 1
      // and moves its x1 by 17, so the copies differ in slope.
      segments[i] = segments[i % 8];  // many segments from a short input
      segments[i].x1 += static_cast<float>(i);
    } else {
      segments[i] = {Value(input), Value(input), Value(input), Value(input), 0};
    }
    labels[i] = input->ConsumeBool() ? 0xFF : static_cast<uint8_t>(i);
  }
  std::vector<Point2D> corners(kMaxCorners);
  const int found = IntersectLines(
      count, segments.data(), corners.data(), input->ConsumeIntegralInRange(-1, 1000),
      input->ConsumeIntegralInRange(-1, 1000), labels.data(), input->ConsumeIntegralInRange(0, 1));
  Check(found >= 0 && found <= kMaxCorners);
}

void PlaneHomographies(FuzzedDataProvider* input) {
  const int n = input->ConsumeIntegralInRange(0, 40);
  std::vector<double> model(2 * std::max(n, 1)), image(2 * std::max(n, 1));
  for (int i = 0; i < 2 * n; ++i) {
    model[i] = DoubleValue(input);
    image[i] = DoubleValue(input);
  }
  PlaneHomography g;
  // Each point gives two equations and a plane homography has eight degrees of freedom, so three
  // points (six equations) can never fix it.
  const bool fitted = FitPlaneHomography(n, model.data(), image.data(), &g);
  if (n < 4) Check(!fitted);
  PlaneHomography inverse;
  if (InvertHomography(g, &inverse)) MultiplyHomographies(g, inverse);
  double x = 0, y = 0;
  MapPlanePoint(g, DoubleValue(input), DoubleValue(input), &x, &y);
  // Changes g in place, so the float round trip below works on the normalized matrix.
  NormalizeHomographyAt(&g, DoubleValue(input), DoubleValue(input));
  ToPlaneHomography(ToFloatHomography(g));

  const int unknowns = input->ConsumeIntegralInRange(0, kMaxDenseUnknowns + 1);
  double a[kMaxDenseUnknowns][kMaxDenseUnknowns] = {};
  double b[kMaxDenseUnknowns] = {};
  // Fills at most the rows the arrays have, while SolveDense is given the unclamped order, up to
  // one too many.
  for (int k = 0; k < std::min(unknowns, kMaxDenseUnknowns); ++k) {
    for (double& v : a[k])
      v = DoubleValue(input);
    b[k] = DoubleValue(input);
  }
  SolveDense(unknowns, a, b);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The first value picks one group, and the rest of the input feeds it. Adding a case or
  // reordering the reads changes what saved inputs mean.
  switch (input.ConsumeIntegralInRange(0, 4)) {
    case 0:
      HomographyAndGrid(&input);
      break;
    case 1:
      LinearSolvers(&input);
      break;
    case 2:
      Calibration(&input);
      break;
    case 3:
      Intersections(&input);
      break;
    default:
      PlaneHomographies(&input);
  }
  return 0;
}
