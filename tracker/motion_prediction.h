// Where the pattern will be in the next frame, from the last accepted poses.
#pragma once

#include "geometry/plane_homography.h"

struct MotionPrediction {
  PlaneHomography predicted;
  double speed = 0;        // mean motion of the pattern's corners in the last frame, pixels
  double searchRange = 0;  // how far along each normal the lines are looked for, pixels
};

// Constant velocity in the picture: the motion from `previous` to `current`
// applied once more (previous = nullptr: no motion known yet, the pose is
// kept and searched more widely). The pattern's motion is measured at
// `points` (model plane, x and y interleaved). A prediction that would put a
// point behind the camera falls back to `current`.
MotionPrediction PredictMotion(const PlaneHomography& current, const PlaneHomography* previous,
                               const double* points, int pointCount);
