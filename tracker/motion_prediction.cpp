/*
 * Extrapolates the pose by composing homographies: the step between the last two poses is applied
 * once more to the current one, and the mean picture displacement of the given points sets how
 * wide the search is. The result starts as the current pose with a fixed range, so each early
 * return hands back something usable.
 */
#include "tracker/motion_prediction.h"

#include <algorithm>
#include <cmath>

namespace {

// Search band: room for the change of velocity between two frames (a
// hand-held camera's jerk) on top of a few pixels of noise, within what
// keeps neighbouring pattern lines apart.
constexpr double kBaseRange = 4.0;
constexpr double kRangePerSpeed = 0.8;
constexpr double kMaxRange = 14.0;
constexpr double kRangeWithoutMotion = 8.0;

// With no points, or from the first point that either pose cannot map, *ok is false and the result
// is 0.
double MeanDisplacement(const PlaneHomography& a, const PlaneHomography& b, const double* points,
                        int count, bool* ok) {
  double sum = 0;
  *ok = count > 0;
  for (int i = 0; i < count && *ok; ++i) {
    double ax, ay, bx, by;
    *ok = MapPlanePoint(a, points[2 * i], points[2 * i + 1], &ax, &ay) &&
          MapPlanePoint(b, points[2 * i], points[2 * i + 1], &bx, &by);
    if (*ok) sum += std::hypot(ax - bx, ay - by);
  }
  return *ok ? sum / count : 0;
}

}  // namespace

MotionPrediction PredictMotion(const PlaneHomography& current, const PlaneHomography* previous,
                               const double* points, int pointCount) {
  MotionPrediction out;
  out.predicted = current;
  out.searchRange = kRangeWithoutMotion;
  if (!previous) return out;
  PlaneHomography previousInverse;
  if (!InvertHomography(*previous, &previousInverse)) return out;
  const PlaneHomography motion = MultiplyHomographies(current, previousInverse);
  PlaneHomography predicted = MultiplyHomographies(motion, current);
  bool ok = false;
  const double speed = MeanDisplacement(current, *previous, points, pointCount, &ok);
  if (!ok) return out;
  MeanDisplacement(predicted, current, points, pointCount, &ok);
  if (!ok) return out;
  out.predicted = predicted;
  out.speed = speed;
  // A speed of 5 gives 4 + 0.8 x 5 = 8 pixels; from 12.5 upwards the cap of 14 holds.
  out.searchRange = std::min(kMaxRange, kBaseRange + kRangePerSpeed * speed);
  return out;
}
