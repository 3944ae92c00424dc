// The robust lock's first lock: a stricter bar than holding one. While a lock
// holds, the verification's bar lets a hand cover a line; before the first
// one, anything with lines on it (a grid with the pattern's line counts, a
// window, a monitor) can reach that bar by luck. So a pose found while
// searching must have every model line in view on its edges, fit them
// closely, be a view a camera could have, and be confirmed by the next
// frame before it is accepted.
#pragma once

#include "geometry/plane_homography.h"
#include "tracker/lock_verification.h"

// The pinhole camera closest to a homography: square pixels, its principal
// point at the picture's centre, and a focal length in a plausible range.
// Its rotation's first two columns, taken from the homography, should be
// perpendicular and of one length: `error` is the larger of |cos| of their
// angle and |ln| of their lengths' ratio, 0 for a homography a camera of that
// focal length gives exactly.
struct CameraFit {
  double error = 0;
  double focal = 0;  // pixels
};

CameraFit ClosestCamera(const PlaneHomography& g, int width, int height);

// Could `g`, which passed `v`, be the pattern's first lock? `modelBox` holds
// the model's bounding box (minX, minY, maxX, maxY); `rms` is the fit's
// residual, pixels.
bool PassesFirstLockBar(const LockVerification& v, const PlaneHomography& g, double rms,
                        const double* modelBox, int width, int height);
