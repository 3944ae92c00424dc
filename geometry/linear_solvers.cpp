#include "geometry/linear_solvers.h"

#include <cmath>

namespace {

// Tolerance of the elimination. It is a double and float magnitudes are
// widened before every comparison, so 1e-10f itself (just above 1e-10 once
// widened) still counts as usable.
constexpr double kTolerance = 1e-10;

float& At(float* m, int row, int col) {
  return m[kLinearSystemStride * row + col];
}

bool BelowTolerance(float value) {
  return static_cast<double>(std::fabs(value)) < kTolerance;
}

}  // namespace

int SolveLinearSystem(int n, float* m, float* v) {
  // The last-pivot test and back substitution would otherwise index outside
  // the block.
  if (n < 1 || n > kLinearSystemStride) return -1;

  for (int i = 0; i < n - 1; ++i) {
    float best = 0.0f;
    int p = i;
    for (int k = i; k < n; ++k) {
      // The row scale comes from the partially reduced matrix of this step.
      float s = 0.0f;
      for (int l = i; l < n; ++l) {
        const float a = std::fabs(At(m, k, l));
        if (a > s) s = a;
      }
      if (BelowTolerance(s)) return -1;
      const float candidate = std::fabs(At(m, k, i));
      // Strict test: of rows with the same ratio the lowest index keeps the pivot.
      if (candidate > best * s && !BelowTolerance(candidate)) {
        best = candidate / s;
        p = k;
      }
    }
    if (BelowTolerance(At(m, p, i))) return 1;

    if (p != i) {
      // Columns left of i only hold stale multipliers, so they stay put.
      for (int l = i; l < n; ++l) {
        const float t = At(m, p, l);
        At(m, p, l) = At(m, i, l);
        At(m, i, l) = t;
      }
      const float t = v[p];
      v[p] = v[i];
      v[i] = t;
    }

    for (int k = i + 1; k < n; ++k) {
      const float factor = At(m, k, i) / At(m, i, i);
      for (int l = i + 1; l < n; ++l)
        At(m, k, l) -= factor * At(m, i, l);
      v[k] -= factor * v[i];
    }
  }

  if (static_cast<double>(std::fabs(At(m, n - 1, n - 1))) <= kTolerance) return -1;

  v[n - 1] = v[n - 1] / At(m, n - 1, n - 1);
  for (int k = n - 2; k >= 0; --k) {
    for (int l = k + 1; l < n; ++l)
      v[k] -= At(m, k, l) * v[l];
    v[k] = v[k] / At(m, k, k);
  }
  return 0;
}

int SolveLeastSquares(int m, int n, const float* a, float* b) {
  // With fewer rows than unknowns the system is underdetermined and b has no
  // room for the n results.
  if (n < 1 || n > kDesignRowLength || m < n) return 0;

  // About 73 KB on the stack; the calibration's systems are at most 5 x 5.
  float normal[kLinearSystemStride * kLinearSystemStride];
  float rhs[kDesignRowLength];

  // Both triangles, each accumulated in float in row order.
  for (int q = 0; q < n; ++q) {
    for (int s = 0; s < n; ++s) {
      float sum = a[s] * a[q];
      for (int r = 1; r < m; ++r)
        sum += a[kDesignRowLength * r + s] * a[kDesignRowLength * r + q];
      normal[kLinearSystemStride * q + s] = sum;
    }
  }
  for (int q = 0; q < n; ++q) {
    float sum = a[q] * b[0];
    for (int r = 1; r < m; ++r)
      sum += a[kDesignRowLength * r + q] * b[r];
    rhs[q] = sum;
  }

  if (SolveLinearSystem(n, normal, rhs) != 0) return 0;
  for (int q = 0; q < n; ++q)
    b[q] = rhs[q];
  return 1;
}
