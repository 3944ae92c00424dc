// Camera calibration from coplanar points (Tsai's method without lens
// distortion, square pixels, principal point at the picture centre).
//
// A model-plane point (xw, yw, 0) goes to camera coordinates
// (xc, yc, zc) = R (xw, yw, 0) + T and to the picture at xd = f xc / zc,
// yd = f yc / zc, offsets in pixels from the picture centre along the frame
// buffer's columns and rows. R is row-major r1..r9, T = (Tx, Ty, Tz); all
// single precision.
#pragma once

// Most points one call accepts: the focal-length stage needs two rows each.
constexpr int kMaxCalibrationPoints = 64;
constexpr int kCalibrationRows = 2 * kMaxCalibrationPoints;

// Solution of the ratio stage: (r1/Ty, r2/Ty, Tx/Ty, r4/Ty, r5/Ty). Written by
// SolveCalibrationRatios, read by the next two stages of the same call.
extern float calibRatios[5];

// Computes f, T and R from n correspondences. Returns 1, or 0 when n is
// outside 1..kMaxCalibrationPoints (nothing changes), when the ratio stage
// cannot be solved (nothing changes), or when the focal-length stage cannot be
// solved (calibRatios, Tx, Ty and R are updated, focal and Tz keep their
// values). Square roots are not guarded: inconsistent input gives NaNs.
int CalibrateCamera(int n, const float* xw, const float* yw, const float* xd, const float* yd,
                    float* focal, float* translation, float* rotation);

// The stages of CalibrateCamera, in order.

// Each stage takes 1..kMaxCalibrationPoints points; the two solving stages
// return 0 and change nothing for any other count.

// Least-squares ratios into calibRatios; returns 0 (calibRatios unchanged) if
// the system cannot be solved.
int SolveCalibrationRatios(int n, const float* xw, const float* yw, const float* xd,
                           const float* yd);

// Tx and Ty from calibRatios into translation[0..1]. The sign of Ty is fixed
// on the point farthest from the picture centre (the first such point).
void ComputeTranslationXY(int n, const float* xw, const float* yw, const float* xd, const float* yd,
                          float* translation);

// R from calibRatios and Ty = translation[1]; r3 comes out non-negative.
void ComputeRotation(const float* translation, float* rotation);

// f and Tz by least squares over the x and y projection equations, with Tx, Ty
// and R given. Returns 0 (focal and translation[2] unchanged) on failure.
int SolveFocalAndTz(int n, const float* xw, const float* yw, const float* xd, const float* yd,
                    const float* rotation, float* focal, float* translation);
