#include "geometry/camera_calibration.h"

#include <algorithm>
#include <cmath>

#include "geometry/linear_solvers.h"

float calibRatios[5] = {0, 0, 0, 0, 0};

namespace {

// A stage's least-squares system: rows of kDesignRowLength floats (2.5 KB,
// on the stack).
struct LeastSquaresSystem {
  float designMatrix[kCalibrationRows * kDesignRowLength];
  float rightHandSide[kCalibrationRows];
};

// Ratios below this magnitude count as zero when picking the Ty formula.
constexpr double kSmallRatio = 1e-8;

bool IsSmall(float u) {
  return std::fabs(u) < kSmallRatio;
}

}  // namespace

int SolveCalibrationRatios(int n, const float* xw, const float* yw, const float* xd,
                           const float* yd) {
  if (n < 1 || n > kMaxCalibrationPoints) return 0;
  LeastSquaresSystem system;
  float* const designMatrix = system.designMatrix;
  float* const rightHandSide = system.rightHandSide;
  for (int i = 0; i < n; ++i) {
    float* row = designMatrix + kDesignRowLength * i;
    row[0] = yd[i] * xw[i];
    row[1] = yd[i] * yw[i];
    row[2] = yd[i];
    row[3] = -xd[i] * xw[i];
    row[4] = -xd[i] * yw[i];
    rightHandSide[i] = xd[i];
  }
  if (!SolveLeastSquares(n, 5, designMatrix, rightHandSide)) return 0;
  for (int q = 0; q < 5; ++q)
    calibRatios[q] = rightHandSide[q];
  return 1;
}

void ComputeTranslationXY(int n, const float* xw, const float* yw, const float* xd, const float* yd,
                          float* translation) {
  const float u1 = calibRatios[0];
  const float u2 = calibRatios[1];
  const float u3 = calibRatios[2];
  const float u4 = calibRatios[3];
  const float u5 = calibRatios[4];

  // A vanishing row or column of [[u1, u2], [u4, u5]] leaves Ty^2 from the
  // other two; otherwise the general closed form.
  float tySquared;
  if (IsSmall(u1) && IsSmall(u2)) {
    tySquared = 1.0f / (u4 * u4 + u5 * u5);
  } else if (IsSmall(u4) && IsSmall(u5)) {
    tySquared = 1.0f / (u1 * u1 + u2 * u2);
  } else if (IsSmall(u1) && IsSmall(u4)) {
    tySquared = 1.0f / (u2 * u2 + u5 * u5);
  } else if (IsSmall(u2) && IsSmall(u5)) {
    tySquared = 1.0f / (u1 * u1 + u4 * u4);
  } else {
    const float sr = u1 * u1 + u2 * u2 + u4 * u4 + u5 * u5;
    const float d = u1 * u5 - u4 * u2;
    tySquared = (sr - std::sqrt(sr * sr - 4.0f * d * d)) / (2.0f * d * d);
  }
  float ty = std::sqrt(tySquared);

  // Ty's sign: the point farthest from the centre must land on the same side
  // of both picture axes as observed. Zero counts as not positive.
  int k = 0;
  float farthest = 0.0f;
  for (int i = 0; i < n; ++i) {
    const float distSquared = xd[i] * xd[i] + yd[i] * yd[i];
    if (distSquared > farthest) {
      farthest = distSquared;
      k = i;
    }
  }
  const float x = (u1 * ty) * xw[k] + (u2 * ty) * yw[k] + u3 * ty;
  const float y = (u4 * ty) * xw[k] + (u5 * ty) * yw[k] + ty;
  if ((x > 0.0f) != (xd[k] > 0.0f) || (y > 0.0f) != (yd[k] > 0.0f)) ty = -ty;

  translation[0] = u3 * ty;
  translation[1] = ty;
}

void ComputeRotation(const float* translation, float* rotation) {
  const float ty = translation[1];
  const float r1 = calibRatios[0] * ty;
  const float r2 = calibRatios[1] * ty;
  // A camera turned about one picture axis only has r3 or r6 = 0; measured
  // ratios then put 1 - r1^2 - r2^2 a rounding error below zero, and its root
  // would wipe out the whole pose. Such a component is 0.
  const float r3 = std::sqrt(std::max(1.0f - r1 * r1 - r2 * r2, 0.0f));
  const float r4 = calibRatios[3] * ty;
  const float r5 = calibRatios[4] * ty;
  float r6 = std::sqrt(std::max(1.0f - r4 * r4 - r5 * r5, 0.0f));
  // The first two rows must be orthogonal: r3 r6 = -(r1 r4 + r2 r5).
  if (r1 * r4 + r2 * r5 > 0.0f) r6 = -r6;

  rotation[0] = r1;
  rotation[1] = r2;
  rotation[2] = r3;
  rotation[3] = r4;
  rotation[4] = r5;
  rotation[5] = r6;
  rotation[6] = r2 * r6 - r3 * r5;
  rotation[7] = r3 * r4 - r1 * r6;
  rotation[8] = r1 * r5 - r2 * r4;
}

int SolveFocalAndTz(int n, const float* xw, const float* yw, const float* xd, const float* yd,
                    const float* rotation, float* focal, float* translation) {
  if (n < 1 || n > kMaxCalibrationPoints) return 0;
  const float* r = rotation;
  LeastSquaresSystem system;
  float* const designMatrix = system.designMatrix;
  float* const rightHandSide = system.rightHandSide;
  const float tx = translation[0];
  const float ty = translation[1];
  // f xc = xd zc and f yc = yd zc with zc = w + Tz; zw = 0 keeps r3, r6, r9 out.
  for (int i = 0; i < n; ++i) {
    const float w = r[6] * xw[i] + r[7] * yw[i];
    float* rowX = designMatrix + kDesignRowLength * i;
    rowX[0] = r[0] * xw[i] + r[1] * yw[i] + tx;
    rowX[1] = -xd[i];
    rightHandSide[i] = w * xd[i];
    float* rowY = designMatrix + kDesignRowLength * (n + i);
    rowY[0] = r[3] * xw[i] + r[4] * yw[i] + ty;
    rowY[1] = -yd[i];
    rightHandSide[n + i] = w * yd[i];
  }
  if (!SolveLeastSquares(2 * n, 2, designMatrix, rightHandSide)) return 0;
  *focal = rightHandSide[0];
  translation[2] = rightHandSide[1];
  return 1;
}

int CalibrateCamera(int n, const float* xw, const float* yw, const float* xd, const float* yd,
                    float* focal, float* translation, float* rotation) {
  if (n < 1 || n > kMaxCalibrationPoints) return 0;
  if (!SolveCalibrationRatios(n, xw, yw, xd, yd)) return 0;
  ComputeTranslationXY(n, xw, yw, xd, yd, translation);
  ComputeRotation(translation, rotation);
  if (!SolveFocalAndTz(n, xw, yw, xd, yd, rotation, focal, translation)) return 0;

  // r3 was taken non-negative; a negative f shows it, and with it r6 and the
  // third row's first two entries, had the wrong sign.
  if (*focal < 0.0f) {
    rotation[2] = -rotation[2];
    rotation[5] = -rotation[5];
    rotation[6] = -rotation[6];
    rotation[7] = -rotation[7];
    SolveFocalAndTz(n, xw, yw, xd, yd, rotation, focal, translation);
  }
  return 1;
}
