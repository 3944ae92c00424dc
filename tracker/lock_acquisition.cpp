#include "tracker/lock_acquisition.h"

#include <algorithm>
#include <cmath>

namespace {

// Every model line in view must have an edge under most of it, and the lines
// together under nearly all of them.
constexpr float kFirstLockSupport = 0.8f;
// Pixels, RMS of the refined fit: a strong lens not yet estimated bends the
// lines away from any homography by a few tenths.
constexpr double kFirstLockResidual = 1.0;
// Horizontal fields of view from about 10 to 127 degrees.
constexpr double kMinFocalOfWidth = 0.25, kMaxFocalOfWidth = 6.0;
// A principal point 20 pixels off a 320 x 240 picture's centre, seen with a
// wide lens at 65 degrees, still gives under 0.07.
constexpr double kMaxCameraError = 0.12;
// The model box's shorter projected side against its longer one: a real view
// squeezes it that far only beyond the tilt at which lines can be detected.
constexpr double kMinSideRatio = 0.12;
constexpr int kFocalSteps = 48;

double CameraError(const double* h1, const double* h2, double focal) {
  const double a[3] = {h1[0] / focal, h1[1] / focal, h1[2]};
  const double b[3] = {h2[0] / focal, h2[1] / focal, h2[2]};
  const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
  if (!(na > 0) || !(nb > 0)) return INFINITY;
  const double cosine = std::fabs(a[0] * b[0] + a[1] * b[1] + a[2] * b[2]) / (na * nb);
  return std::max(cosine, std::fabs(std::log(na / nb)));
}

bool BoxSidesPlausible(const PlaneHomography& g, const double* box) {
  const double corners[4][2] = {
      {box[0], box[1]}, {box[2], box[1]}, {box[2], box[3]}, {box[0], box[3]}};
  double p[4][2];
  for (int i = 0; i < 4; ++i)
    if (!MapPlanePoint(g, corners[i][0], corners[i][1], &p[i][0], &p[i][1])) return false;
  double shortest = INFINITY, longest = 0;
  for (int i = 0; i < 4; ++i) {
    const double side = std::hypot(p[(i + 1) % 4][0] - p[i][0], p[(i + 1) % 4][1] - p[i][1]);
    shortest = std::min(shortest, side);
    longest = std::max(longest, side);
  }
  return longest > 0 && shortest >= kMinSideRatio * longest;
}

}  // namespace

CameraFit ClosestCamera(const PlaneHomography& g, int width, int height) {
  // The homography's columns about the principal point, where the
  // calibration puts it.
  const double cx = width / 2, cy = height / 2;
  const double* h = g.h;
  const double h1[3] = {h[0] - cx * h[6], h[3] - cy * h[6], h[6]};
  const double h2[3] = {h[1] - cx * h[7], h[4] - cy * h[7], h[7]};
  const double lo = std::log(kMinFocalOfWidth * width), hi = std::log(kMaxFocalOfWidth * width);
  CameraFit best{INFINITY, 0};
  int at = 0;
  for (int k = 0; k <= kFocalSteps; ++k) {
    const double focal = std::exp(lo + (hi - lo) * k / kFocalSteps);
    const double error = CameraError(h1, h2, focal);
    if (error < best.error) {
      best = {error, focal};
      at = k;
    }
  }
  // Golden-section search within the best step's neighbours.
  double a = lo + (hi - lo) * std::max(at - 1, 0) / kFocalSteps;
  double b = lo + (hi - lo) * std::min(at + 1, kFocalSteps) / kFocalSteps;
  const double ratio = 0.5 * (std::sqrt(5.0) - 1);
  for (int i = 0; i < 30; ++i) {
    const double c = b - ratio * (b - a), d = a + ratio * (b - a);
    if (CameraError(h1, h2, std::exp(c)) < CameraError(h1, h2, std::exp(d))) {
      b = d;
    } else {
      a = c;
    }
  }
  const double focal = std::exp(0.5 * (a + b));
  const double error = CameraError(h1, h2, focal);
  if (error < best.error) best = {error, focal};
  return best;
}

bool PassesFirstLockBar(const LockVerification& v, const PlaneHomography& g, double rms,
                        const double* modelBox, int width, int height) {
  return v.accepted && v.weakLines == 0 && v.support >= kFirstLockSupport &&
         rms <= kFirstLockResidual && BoxSidesPlausible(g, modelBox) &&
         ClosestCamera(g, width, height).error <= kMaxCameraError;
}
