#include "geometry/homography.h"

#include <cmath>
#include <utility>

namespace {

// Entries below this are taken as zero by the elimination.
constexpr float kSingularTolerance = 1e-10f;

// The design matrix has two rows per correspondence, so a fixed 400 rows
// bound the correspondences that fit in it.
constexpr int kDesignRows = 400;
constexpr int kMaxUsedCorrespondences = kDesignRows / 2;

// Unknowns: the nine homography entries and the Lagrange multiplier of the
// scale constraint.
constexpr int kUnknowns = 10;

}  // namespace

int SolveSmallSystem(int n, float (*matrix)[kSmallSystemStride], float* rhs) {
  if (n < 1 || n > kSmallSystemStride) return 0;
  float(*m)[kSmallSystemStride] = matrix;

  for (int i = 0; i < n - 1; ++i) {
    // Scaled pivot choice: each row is measured against its largest entry
    // among the still active columns, taken afresh at every step; on equal
    // ratios the first row wins.
    float best = 0.0f;
    int p = i;
    for (int k = i; k < n; ++k) {
      float rowMax = 0.0f;
      for (int l = i; l < n; ++l) {
        const float magnitude = std::fabs(m[k][l]);
        if (magnitude > rowMax) rowMax = magnitude;
      }
      if (rowMax < kSingularTolerance) return 0;
      const float candidate = std::fabs(m[k][i]);
      if (candidate > best * rowMax && candidate >= kSingularTolerance) {
        best = candidate / rowMax;
        p = k;
      }
    }
    if (std::fabs(m[p][i]) < kSingularTolerance) return 0;

    if (p != i) {
      for (int l = i; l < n; ++l)
        std::swap(m[p][l], m[i][l]);
      std::swap(rhs[p], rhs[i]);
    }

    // The entries below the pivot keep their old values; nothing reads them.
    for (int k = i + 1; k < n; ++k) {
      const float f = m[k][i] / m[i][i];
      for (int l = i + 1; l < n; ++l)
        m[k][l] = m[k][l] - f * m[i][l];
      rhs[k] = rhs[k] - f * rhs[i];
    }
  }
  if (std::fabs(m[n - 1][n - 1]) <= kSingularTolerance) return 0;

  rhs[n - 1] = rhs[n - 1] / m[n - 1][n - 1];
  for (int k = n - 2; k >= 0; --k) {
    for (int l = k + 1; l < n; ++l)
      rhs[k] = rhs[k] - m[k][l] * rhs[l];
    rhs[k] = rhs[k] / m[k][k];
  }
  return 1;
}

int EstimateHomography(Homography* out, int count, const Point2D* modelPoints,
                       const Point2D* imagePoints) {
  // The last correspondence never takes part. Corners beyond what the design
  // matrix holds are left out rather than written past it: a rich model can
  // have up to 500 corners, and 200 of them still fix the homography well.
  int q = count - 1;
  if (q < 0) q = 0;
  if (q > kMaxUsedCorrespondences) q = kMaxUsedCorrespondences;

  // Direct linear equations: u-rows first, then the v-rows.
  float a[kDesignRows][9] = {};
  for (int i = 0; i < q; ++i) {
    const float x = modelPoints[i].x;
    const float y = modelPoints[i].y;
    const float u = imagePoints[i].x;
    const float v = imagePoints[i].y;
    float* uRow = a[i];
    uRow[0] = x;
    uRow[1] = y;
    uRow[2] = 1.0f;
    uRow[6] = -u * x;
    uRow[7] = -u * y;
    uRow[8] = -u;
    float* vRow = a[q + i];
    vRow[3] = x;
    vRow[4] = y;
    vRow[5] = 1.0f;
    vRow[6] = -v * x;
    vRow[7] = -v * y;
    vRow[8] = -v;
  }

  // Scale constraint: w = 1 at the centroid of the model points used. With
  // none used the centroid stays at the origin instead of 0/0; the empty
  // system is then reported singular by the solve.
  float sumX = 0.0f;
  float sumY = 0.0f;
  for (int i = 0; i < q; ++i) {
    sumX += modelPoints[i].x;
    sumY += modelPoints[i].y;
  }
  const float meanX = q > 0 ? sumX / static_cast<float>(q) : 0.0f;
  const float meanY = q > 0 ? sumY / static_cast<float>(q) : 0.0f;
  const float c[9] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, meanX, meanY, 1.0f};

  // Lagrange system of min |A h|^2 subject to c . h = 1: the normal matrix
  // bordered by the constraint.
  float m[kUnknowns][kSmallSystemStride] = {};
  for (int r = 0; r < 9; ++r) {
    for (int s = 0; s < 9; ++s) {
      float sum = 0.0f;
      for (int t = 0; t < 2 * q; ++t)
        sum += a[t][s] * a[t][r];
      m[r][s] = sum;
    }
  }
  for (int r = 0; r < 9; ++r) {
    m[r][9] = c[r];
    m[9][r] = c[r];
  }

  float x[kUnknowns] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const int result = SolveSmallSystem(kUnknowns, m, x);

  // x[9], the multiplier, is of no further use.
  for (int k = 0; k < 9; ++k)
    out->h[k] = x[k];
  return result;
}
