// Linear solvers, camera calibration and the OpenGL matrices of the camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "geometry/camera_calibration.h"
#include "geometry/linear_solvers.h"
#include "geometry/opengl_matrices.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// A kLinearSystemStride-square matrix with `rows` in its leading block and NaN
// everywhere else, so any read outside the block shows in the result.
std::vector<float> SquareMatrix(const std::vector<std::vector<float>>& rows) {
  std::vector<float> m(kLinearSystemStride * kLinearSystemStride, kNaN);
  for (size_t k = 0; k < rows.size(); ++k)
    for (size_t l = 0; l < rows[k].size(); ++l)
      m[kLinearSystemStride * k + l] = rows[k][l];
  return m;
}

// Design rows padded to kDesignRowLength with `fill`.
std::vector<float> DesignMatrix(const std::vector<std::vector<float>>& rows, float fill) {
  std::vector<float> a(rows.size() * kDesignRowLength, fill);
  for (size_t r = 0; r < rows.size(); ++r)
    for (size_t c = 0; c < rows[r].size(); ++c)
      a[kDesignRowLength * r + c] = rows[r][c];
  return a;
}

bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// ---------------------------------------------------------------------------
// SolveLinearSystem

struct SolveCase {
  std::string name;
  std::vector<std::vector<float>> rows;
  std::vector<float> v;
  int expectedResult;
  std::vector<float> expectedX;  // checked only on success
};

TEST(SolveLinearSystemTest, ResultCodesAndSolutions) {
  const std::vector<SolveCase> cases = {
      {"1x1", {{2}}, {6}, 0, {3}},
      {"1x1 negative", {{-4}}, {2}, 0, {-0.5f}},
      // 1e-10f widened to double is just above the 1e-10 tolerance.
      {"1x1 pivot 1e-10f is usable", {{1e-10f}}, {1e-10f}, 0, {1}},
      {"1x1 pivot below tolerance", {{5e-11f}}, {1}, -1, {}},
      {"1x1 zero pivot", {{0}}, {1}, -1, {}},
      {"3x3 general", {{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}}, {8, -11, -3}, 0, {2, 3, -1}},
      {"zero pivot, rows exchanged", {{0, 2}, {3, 1}}, {4, 5}, 0, {1, 2}},
      {"zero pivot in the second step, rows exchanged",
       {{1, 1, 1}, {1, 1, 2}, {1, 2, 1}},
       {6, 9, 8},
       0,
       {1, 2, 3}},
      // Row 0 would serve as pivot, but the scan of row 2 ends the solve.
      {"dead row in the first scan", {{2, 1, 0}, {1, 3, 1}, {0, 5e-11f, 0}}, {1, 1, 1}, -1, {}},
      // Row 1 is twice row 0: it dies in the first elimination and the
      // second step's scale, taken from the reduced matrix, is 0.
      {"row dead after elimination", {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}}, {1, 2, 3}, -1, {}},
      {"last pivot vanishes", {{1, 2}, {2, 4}}, {1, 2}, -1, {}},
      {"column without a usable pivot", {{0, 1}, {0, 2}}, {1, 2}, 1, {}},
  };
  for (const SolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> m = SquareMatrix(c.rows);
    std::vector<float> v = c.v;
    ASSERT_EQ(SolveLinearSystem(static_cast<int>(c.rows.size()), m.data(), v.data()),
              c.expectedResult);
    if (c.expectedResult != 0) continue;
    for (size_t k = 0; k < v.size(); ++k)
      EXPECT_NEAR(v[k], c.expectedX[k], 1e-6) << k;
  }
}

struct PivotCase {
  std::string name;
  std::vector<std::vector<float>> rows;
  std::vector<float> v;
  std::vector<float> expectedPivotRow;  // row 0 of the reduced matrix
  std::vector<float> expectedX;
};

// The chosen first pivot row ends up as row 0 of the reduced matrix.
TEST(SolveLinearSystemTest, ScaledPivotChoice) {
  const std::vector<PivotCase> cases = {
      // Ratios 1/1 and 2/2 tie; plain partial pivoting would take (2, -1).
      {"equal ratios: lower index wins", {{1, 1}, {2, -1}}, {3, 0}, {1, 1}, {1, 2}},
      {"equal ratios, rows swapped: lower index wins", {{2, -1}, {1, 1}}, {0, 3}, {2, -1}, {1, 2}},
      // Ratio 1/10000 against 2/2, although row 0 has the larger maximum.
      {"scaled pivoting", {{1, 10000}, {2, 1}}, {10001, 3}, {2, 1}, {1, 1}},
  };
  for (const PivotCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> m = SquareMatrix(c.rows);
    std::vector<float> v = c.v;
    ASSERT_EQ(SolveLinearSystem(2, m.data(), v.data()), 0);
    EXPECT_EQ(m[0], c.expectedPivotRow[0]);
    EXPECT_EQ(m[1], c.expectedPivotRow[1]);
    EXPECT_NEAR(v[0], c.expectedX[0], 1e-6);
    EXPECT_NEAR(v[1], c.expectedX[1], 1e-6);
  }
}

// An order outside the matrix's capacity would index outside it (order 0
// reads element (-1, -1)); it is refused before anything is read.
TEST(SolveLinearSystemTest, OrderOutsideCapacityIsRefused) {
  for (const int n : {0, -1, kLinearSystemStride + 1}) {
    SCOPED_TRACE(n);
    std::vector<float> m(kLinearSystemStride * kLinearSystemStride, 1.0f);
    std::vector<float> v(kLinearSystemStride + 1, 2.0f);
    const std::vector<float> mBefore = m;
    const std::vector<float> vBefore = v;
    EXPECT_EQ(SolveLinearSystem(n, m.data(), v.data()), -1);
    EXPECT_TRUE(SameBits(m, mBefore));
    EXPECT_TRUE(SameBits(v, vBefore));
  }
}

// ---------------------------------------------------------------------------
// SolveLeastSquares

// Points on y = 2 x + 1: rows (x, 1), right-hand side y.
const std::vector<std::vector<float>> kLineRows = {{0, 1}, {1, 1}, {2, 1}, {3, 1}};
const std::vector<float> kLineValues = {1, 3, 5, 7};

TEST(SolveLeastSquaresTest, ReadsOnlyTheFirstNColumns) {
  const std::vector<float> clean = DesignMatrix(kLineRows, 0.0f);
  const std::vector<float> poisoned = DesignMatrix(kLineRows, kNaN);
  std::vector<float> bClean = kLineValues;
  std::vector<float> bPoisoned = kLineValues;
  ASSERT_EQ(SolveLeastSquares(4, 2, clean.data(), bClean.data()), 1);
  ASSERT_EQ(SolveLeastSquares(4, 2, poisoned.data(), bPoisoned.data()), 1);
  EXPECT_TRUE(SameBits(bClean, bPoisoned));
  EXPECT_NEAR(bClean[0], 2.0f, 1e-5);
  EXPECT_NEAR(bClean[1], 1.0f, 1e-5);
  // Only the n solution values are written.
  EXPECT_EQ(bClean[2], 5.0f);
  EXPECT_EQ(bClean[3], 7.0f);
}

TEST(SolveLeastSquaresTest, SquareSystemMatchesDirectSolve) {
  const std::vector<std::vector<float>> rows = {{2, 1, -1}, {-3, -1, 2}, {-2, 1, 2}};
  const std::vector<float> rhs = {8, -11, -3};
  std::vector<float> m = SquareMatrix(rows);
  std::vector<float> direct = rhs;
  ASSERT_EQ(SolveLinearSystem(3, m.data(), direct.data()), 0);

  const std::vector<float> a = DesignMatrix(rows, kNaN);
  std::vector<float> viaNormal = rhs;
  ASSERT_EQ(SolveLeastSquares(3, 3, a.data(), viaNormal.data()), 1);
  // The normal equations square the condition number (here about 30 -> 900).
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(viaNormal[k], direct[k], 1e-4) << k;
}

struct LeastSquaresFailure {
  std::string name;
  int n;
  std::vector<std::vector<float>> rows;
  std::vector<float> b;  // exactly m floats
};

TEST(SolveLeastSquaresTest, FailureLeavesRightHandSideUntouched) {
  const std::vector<LeastSquaresFailure> cases = {
      {"singular normal matrix", 2, {{1, 2}, {2, 4}}, {3, 6}},
      // Rounding makes this rank-one normal matrix pass elimination; solved,
      // it would write x[1] past the single right-hand-side float.
      {"fewer rows than unknowns", 2, {{0.3f, 0.7f}}, {1}},
      {"no unknowns", 0, {{1}}, {1}},
      {"more unknowns than a row holds", kDesignRowLength + 1,
       std::vector<std::vector<float>>(kDesignRowLength + 1, {1, 2, 3, 4, 5}),
       std::vector<float>(kDesignRowLength + 1, 1.0f)},
  };
  for (const LeastSquaresFailure& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<float> a = DesignMatrix(c.rows, 0.0f);
    std::vector<float> b = c.b;
    EXPECT_EQ(SolveLeastSquares(static_cast<int>(c.rows.size()), c.n, a.data(), b.data()), 0);
    EXPECT_TRUE(SameBits(b, c.b));
  }
}

// ---------------------------------------------------------------------------
// Camera calibration

struct Mat3 {
  double m[9];
};

Mat3 operator*(const Mat3& a, const Mat3& b) {
  Mat3 c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k)
        c.m[3 * i + j] += a.m[3 * i + k] * b.m[3 * k + j];
  return c;
}

// Right-handed rotations about the camera axes, angles in degrees.
Mat3 Rx(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {{1, 0, 0, 0, c, -s, 0, s, c}};
}
Mat3 Ry(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {{c, 0, s, 0, 1, 0, -s, 0, c}};
}
Mat3 Rz(double deg) {
  const double c = std::cos(deg * kPi / 180), s = std::sin(deg * kPi / 180);
  return {{c, -s, 0, s, c, 0, 0, 0, 1}};
}

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// A pinhole camera in double precision: the ground truth of these tests.
struct Camera {
  Mat3 r;
  double t[3];
  double focal;

  // Camera coordinates of world point (xw, yw, zw).
  void ToCamera(double xw, double yw, double zw, double c[3]) const {
    for (int i = 0; i < 3; ++i)
      c[i] = r.m[3 * i] * xw + r.m[3 * i + 1] * yw + r.m[3 * i + 2] * zw + t[i];
  }
};

// The two cameras of the 8 x 8 grid: r3 > 0, and r3 < 0 (r3 ~ -0.439).
Camera TiltedCamera() {
  return {Ry(20) * Rx(30), {40, -30, 500}, 500};
}
Camera TurnedCamera() {
  return {Rz(10) * Ry(-35) * Rx(25), {40, -30, 500}, 500};
}

// Correspondences as the calibration takes them: image offsets from the
// picture centre.
struct Correspondences {
  std::vector<float> xw, yw, xd, yd;
  int Count() const { return static_cast<int>(xw.size()); }
};

// The 8 x 8 grid, xw from -100 to 100 and yw from -80 to 80, projected exactly
// and rounded to float.
Correspondences ProjectGrid(const Camera& cam) {
  Correspondences g;
  for (int row = 0; row < 8; ++row) {
    for (int col = 0; col < 8; ++col) {
      const double xw = -100.0 + 200.0 * col / 7;
      const double yw = -80.0 + 160.0 * row / 7;
      double c[3];
      cam.ToCamera(xw, yw, 0, c);
      g.xw.push_back(static_cast<float>(xw));
      g.yw.push_back(static_cast<float>(yw));
      g.xd.push_back(static_cast<float>(cam.focal * c[0] / c[2]));
      g.yd.push_back(static_cast<float>(cam.focal * c[1] / c[2]));
    }
  }
  return g;
}

struct CalibrationResult {
  int result = -7;
  float focal = 0;
  float t[3] = {0, 0, 0};
  float r[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

CalibrationResult Calibrate(const Correspondences& g) {
  CalibrationResult out;
  out.result = CalibrateCamera(g.Count(), g.xw.data(), g.yw.data(), g.xd.data(), g.yd.data(),
                               &out.focal, out.t, out.r);
  return out;
}

// Recovery from exact data in single precision. R comes back to about 1e-6.
// The two columns of the focal-length system, (xc, -xd) with xd ~ f xc / zc,
// are nearly proportional, so its float normal equations leave f and Tz each
// off by up to ~1.5e-4 relative, though their ratio (what the pixels depend
// on) stays within ~1e-5.
void ExpectCamera(const CalibrationResult& got, const Camera& want) {
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(got.r[i], want.r.m[i], 2e-6) << "r" << i + 1;
  EXPECT_NEAR(got.t[0], want.t[0], 2e-4);
  EXPECT_NEAR(got.t[1], want.t[1], 2e-4);
  EXPECT_NEAR(got.focal, want.focal, 0.1);
  EXPECT_NEAR(got.t[2], want.t[2], 0.1);
  EXPECT_NEAR(got.focal / got.t[2], want.focal / want.t[2], 1e-5);
}

struct CameraCase {
  std::string name;
  Camera camera;
  bool signCorrected;  // r3, r6, r7, r8 of the first estimate flipped
};

TEST(CalibrateCameraTest, RecoversGridCamera) {
  const std::vector<CameraCase> cases = {
      {"Ry(20) Rx(30): r3 > 0", TiltedCamera(), false},
      {"Rz(10) Ry(-35) Rx(25): r3 < 0", TurnedCamera(), true},
  };
  for (const CameraCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Correspondences g = ProjectGrid(c.camera);
    const int n = g.Count();

    // The first estimate, stage by stage: r3 always comes out >= 0, so a
    // camera with r3 < 0 shows itself by a negative focal length.
    float t[3] = {0, 0, 0};
    float firstR[9];
    float firstFocal = 0;
    ASSERT_EQ(SolveCalibrationRatios(n, g.xw.data(), g.yw.data(), g.xd.data(), g.yd.data()), 1);
    ComputeTranslationXY(n, g.xw.data(), g.yw.data(), g.xd.data(), g.yd.data(), t);
    ComputeRotation(t, firstR);
    ASSERT_EQ(SolveFocalAndTz(n, g.xw.data(), g.yw.data(), g.xd.data(), g.yd.data(), firstR,
                              &firstFocal, t),
              1);
    EXPECT_GT(firstR[2], 0.0f);
    EXPECT_EQ(firstFocal < 0.0f, c.signCorrected);

    const CalibrationResult got = Calibrate(g);
    ASSERT_EQ(got.result, 1);
    ExpectCamera(got, c.camera);
    for (int i = 0; i < 9; ++i) {
      const bool flipped = c.signCorrected && (i == 2 || i == 5 || i == 6 || i == 7);
      EXPECT_EQ(got.r[i], flipped ? -firstR[i] : firstR[i]) << "r" << i + 1;
    }
  }
}

TEST(CalibrateCameraTest, ACameraTurnedAboutOneAxisKeepsAFinitePose) {
  // Turned about the y axis only, r6 = 0. With image points a few
  // thousandths of a pixel off, 1 - r4^2 - r5^2 comes out just below zero;
  // the pose must stay a number, close to the truth.
  const Camera cam{Ry(30), {40, -30, 500}, 500};
  for (int seed : {3, 4, 5}) {
    const Correspondences exact = ProjectGrid(cam);
    Correspondences g = exact;
    for (int i = 0; i < g.Count(); ++i) {
      double c[3];
      cam.ToCamera(g.xw[i], g.yw[i], 0, c);
      g.xd[i] = static_cast<float>(500 * c[0] / c[2] + 0.004 * ((i * seed) % 5 - 2));
      g.yd[i] = static_cast<float>(500 * c[1] / c[2] + 0.004 * ((i * (seed + 3)) % 5 - 2));
    }
    const CalibrationResult got = Calibrate(g);
    ASSERT_EQ(got.result, 1) << seed;
    EXPECT_NEAR(got.focal, 500.0f, 5.0f) << seed;
    for (int i = 0; i < 9; ++i)
      EXPECT_NEAR(got.r[i], cam.r.m[i], 0.02) << seed << " r" << i + 1;
    for (int i = 0; i < 3; ++i)
      EXPECT_TRUE(std::isfinite(got.t[i])) << seed;
  }
}

struct RatioCase {
  std::string name;
  float ratios[5];
  float expectedTy;
};

// Ty from the ratios alone; one point straight below the centre keeps Ty > 0.
TEST(ComputeTranslationXYTest, FirstApplicableRuleGivesTy) {
  const std::vector<RatioCase> cases = {
      // Rule 2 would give 1 / sqrt(6e-9^2 + 8e-9^2) = 1e8.
      {"all four small: u1, u2 rule first", {6e-9f, 8e-9f, 0, 3e-9f, 4e-9f}, 2e8f},
      {"u4, u5 small", {0.006f, 0.008f, 0, 0, 0}, 100},
      {"u1, u4 small", {0, 0.006f, 0, 0, 0.008f}, 100},
      {"u2, u5 small", {0.006f, 0, 0, 0.008f, 0}, 100},
      // R = identity, Ty = 100: the general formula.
      {"general", {0.01f, 0, 0, 0, 0.01f}, 100},
  };
  const float zero = 0.0f;
  const float below = 10.0f;
  for (const RatioCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(calibRatios, c.ratios, sizeof(calibRatios));
    float t[3] = {0, 0, 0};
    ComputeTranslationXY(1, &zero, &zero, &zero, &below, t);
    EXPECT_NEAR(t[1], c.expectedTy, 1e-5 * c.expectedTy);
  }
}

struct SignPoint {
  float xw, yw, xd, yd;
};

struct SignCase {
  std::string name;
  std::vector<SignPoint> points;
  float expectedTySign;
};

// Ratios of R = identity, Tx = 0, Ty = 100 (up to sign): with Ty > 0 the
// deciding point would project to x = xw, y = yw + 100, and a disagreement in
// sign with (xd, yd) on either axis turns Ty negative.
TEST(ComputeTranslationXYTest, FarthestPointFixesSignOfTy) {
  const std::vector<SignCase> cases = {
      {"a later, farther point decides", {{1, 1, 5, 5}, {-1, -1, 9, 9}, {-1, 1, 2, 2}}, -1},
      {"first of equal points decides", {{1, 1, 5, 5}, {1, 1, -5, 5}}, 1},
      {"first of equal points decides, swapped", {{1, 1, -5, 5}, {1, 1, 5, 5}}, -1},
      {"xd exactly 0 is not positive against x > 0", {{1, 1, 0, 5}}, -1},
      {"xd exactly 0 agrees with x < 0", {{-1, 1, 0, 5}}, 1},
      {"all points on the centre: point 0 decides", {{1, 1, 0, 0}, {-1, -150, 0, 0}}, -1},
      {"all points on the centre, swapped", {{-1, -150, 0, 0}, {1, 1, 0, 0}}, 1},
  };
  const float identityRatios[5] = {0.01f, 0, 0, 0, 0.01f};
  for (const SignCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(calibRatios, identityRatios, sizeof(calibRatios));
    std::vector<float> xw, yw, xd, yd;
    for (const SignPoint& p : c.points) {
      xw.push_back(p.xw);
      yw.push_back(p.yw);
      xd.push_back(p.xd);
      yd.push_back(p.yd);
    }
    float t[3] = {0, 0, 0};
    ComputeTranslationXY(static_cast<int>(xw.size()), xw.data(), yw.data(), xd.data(), yd.data(),
                         t);
    EXPECT_NEAR(t[1], 100.0f * c.expectedTySign, 1e-3);
  }
}

// Refused calls change neither the outputs nor the ratios.
TEST(CalibrateCameraTest, RefusedCallsChangeNothing) {
  const Correspondences grid = ProjectGrid(TiltedCamera());
  Correspondences tooMany = grid;  // one point more than the stage-4 rows hold
  tooMany.xw.push_back(0);
  tooMany.yw.push_back(0);
  tooMany.xd.push_back(1);
  tooMany.yd.push_back(1);
  Correspondences allOnCentre = grid;  // zero design matrix: ratio stage fails
  std::fill(allOnCentre.xd.begin(), allOnCentre.xd.end(), 0.0f);
  std::fill(allOnCentre.yd.begin(), allOnCentre.yd.end(), 0.0f);

  struct Refused {
    std::string name;
    const Correspondences* points;
    int n;
  };
  const std::vector<Refused> cases = {
      {"65 points", &tooMany, 65},
      {"no points", &grid, 0},
      {"ratio stage unsolvable", &allOnCentre, 64},
  };
  const float oldRatios[5] = {1, 2, 3, 4, 5};
  for (const Refused& c : cases) {
    SCOPED_TRACE(c.name);
    std::memcpy(calibRatios, oldRatios, sizeof(calibRatios));
    float focal = 7;
    float t[3] = {8, 9, 10};
    float r[9] = {11, 12, 13, 14, 15, 16, 17, 18, 19};
    const Correspondences& p = *c.points;
    EXPECT_EQ(
        CalibrateCamera(c.n, p.xw.data(), p.yw.data(), p.xd.data(), p.yd.data(), &focal, t, r), 0);
    EXPECT_EQ(focal, 7);
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(t[i], 8 + i);
    for (int i = 0; i < 9; ++i)
      EXPECT_EQ(r[i], 11 + i);
    for (int i = 0; i < 5; ++i)
      EXPECT_EQ(calibRatios[i], oldRatios[i]);
  }
}

// ---------------------------------------------------------------------------
// OpenGL matrices

TEST(BuildProjectionMatrixTest, FocalLengthAndClipPlanes) {
  float p[16];
  std::fill(p, p + 16, kNaN);
  BuildProjectionMatrix(500, 10, 1000, 320, 240, p);
  // right = 3.2, top = 2.4: entry 0 = 2 f / width, entry 5 = 2 f / height.
  EXPECT_FLOAT_EQ(p[0], 3.125f);
  EXPECT_FLOAT_EQ(p[5], 500.0f / 120.0f);
  EXPECT_FLOAT_EQ(p[10], -1010.0f / 990.0f);
  EXPECT_EQ(p[11], -1.0f);
  EXPECT_FLOAT_EQ(p[14], -20000.0f / 990.0f);
  for (const int i : {1, 2, 3, 4, 6, 7, 8, 9, 12, 13, 15})
    EXPECT_EQ(p[i], 0.0f) << i;
}

TEST(BuildModelviewMatrixTest, IdentityPoseLooksDownMinusZ) {
  const float r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const float t[3] = {0, 0, 500};
  float mv[16];
  std::fill(mv, mv + 16, kNaN);
  BuildModelviewMatrix(t, r, mv);
  for (int i = 0; i < 16; ++i) {
    const float identity = (i % 5 == 0) ? 1.0f : 0.0f;
    EXPECT_EQ(mv[i], i == 14 ? -500.0f : identity) << i;
  }
}

struct WindowPoint {
  double x, y;  // window position from the lower left corner
  double zc;    // depth in front of the camera (clip w)
  double ndcZ;
};

// What OpenGL does with an object point: modelview, projection, perspective
// divide, viewport w x h.
WindowPoint ToWindow(const float* projection, const float* modelview, int w, int h, double x,
                     double y, double z) {
  const double obj[4] = {x, y, z, 1};
  double eye[4] = {0, 0, 0, 0};
  double clip[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      eye[i] += modelview[4 * j + i] * obj[j];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      clip[i] += projection[4 * j + i] * eye[j];
  return {(clip[0] / clip[3] + 1) * w / 2, (clip[1] / clip[3] + 1) * h / 2, clip[3],
          clip[2] / clip[3]};
}

struct PoseCase {
  std::string name;
  float r[9];
  float t[3];
  double object[3];
};

// Camera point (50, -20, 400), focal 500: (160 + 62.5, 120 - 25).
TEST(OpenGlMatricesTest, CameraPointReachesItsPixel) {
  const std::vector<PoseCase> cases = {
      // Object Z = -zw = -zc with the camera at the world origin.
      {"camera at the origin", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}, {50, -20, -400}},
      {"object origin moved", {1, 0, 0, 0, 1, 0, 0, 0, 1}, {50, -20, 400}, {0, 0, 0}},
      // R = Rx(180): (xw, yw, zw) -> (xw, -yw, -zw).
      {"camera turned about x", {1, 0, 0, 0, -1, 0, 0, 0, -1}, {0, 0, 0}, {50, 20, 400}},
  };
  float projection[16];
  BuildProjectionMatrix(500, 10, 1000, kWidth, kHeight, projection);
  for (const PoseCase& c : cases) {
    SCOPED_TRACE(c.name);
    float modelview[16];
    BuildModelviewMatrix(c.t, c.r, modelview);
    const WindowPoint p =
        ToWindow(projection, modelview, kWidth, kHeight, c.object[0], c.object[1], c.object[2]);
    EXPECT_NEAR(p.x, 222.5, 1e-4);
    EXPECT_NEAR(p.y, 95.0, 1e-4);
    EXPECT_NEAR(p.zc, 400.0, 1e-4);
  }
}

struct DrawCase {
  std::string name;
  Camera camera;
  bool calibrated;   // the matrices from calibrating the projected grid, else from the camera
  double tolerance;  // pixels
};

// Object points drawn through the GL matrices land on the camera model's
// pixel: first with the generating camera itself (the matrices alone), then
// with the camera calibrated from its projected grid, where the f and Tz
// errors described at ExpectCamera leave up to ~2.3e-3 px at the grid's
// corners.
TEST(OpenGlMatricesTest, ObjectPointsReachCameraPixels) {
  const std::vector<DrawCase> cases = {
      {"Ry(20) Rx(30), exact", TiltedCamera(), false, 1e-4},
      {"Rz(10) Ry(-35) Rx(25), exact", TurnedCamera(), false, 1e-4},
      {"Ry(20) Rx(30), calibrated", TiltedCamera(), true, 3e-3},
      {"Rz(10) Ry(-35) Rx(25), calibrated", TurnedCamera(), true, 3e-3},
  };
  for (const DrawCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Camera& cam = c.camera;
    CalibrationResult pose;
    if (c.calibrated) {
      pose = Calibrate(ProjectGrid(cam));
      ASSERT_EQ(pose.result, 1);
    } else {
      pose.focal = static_cast<float>(cam.focal);
      for (int i = 0; i < 3; ++i)
        pose.t[i] = static_cast<float>(cam.t[i]);
      for (int i = 0; i < 9; ++i)
        pose.r[i] = static_cast<float>(cam.r.m[i]);
    }
    float projection[16];
    float modelview[16];
    BuildProjectionMatrix(pose.focal, 10, 1000, kWidth, kHeight, projection);
    BuildModelviewMatrix(pose.t, pose.r, modelview);

    // Object points (X, Y, Z) are world points (X, Y, -Z): grid corners and
    // centre, a point between grid nodes, and one raised off the plane.
    const double objects[][3] = {{0, 0, 0},     {-100, -80, 0}, {100, 80, 0},
                                 {-100, 80, 0}, {37, -61, 0},   {30, -20, 60}};
    for (const auto& o : objects) {
      SCOPED_TRACE(testing::Message() << "(" << o[0] << ", " << o[1] << ", " << o[2] << ")");
      double cc[3];
      cam.ToCamera(o[0], o[1], -o[2], cc);
      const WindowPoint p = ToWindow(projection, modelview, kWidth, kHeight, o[0], o[1], o[2]);
      EXPECT_NEAR(p.x, kWidth / 2 + cam.focal * cc[0] / cc[2], c.tolerance);
      EXPECT_NEAR(p.y, kHeight / 2 + cam.focal * cc[1] / cc[2], c.tolerance);
      EXPECT_NEAR(p.zc, cc[2], 0.1);
      EXPECT_GT(p.ndcZ, -1.0);
      EXPECT_LT(p.ndcZ, 1.0);
    }

    // With r9 > 0 a point raised off the plane comes nearer the camera.
    ASSERT_GT(pose.r[8], 0.0f);
    const WindowPoint onPlane = ToWindow(projection, modelview, kWidth, kHeight, 30, -20, 0);
    const WindowPoint raised = ToWindow(projection, modelview, kWidth, kHeight, 30, -20, 60);
    EXPECT_LT(raised.zc, onPlane.zc);
    EXPECT_NEAR(onPlane.zc - raised.zc, 60 * pose.r[8], 1e-3);  // zc = ... - r9 Z + Tz
  }
}

}  // namespace
