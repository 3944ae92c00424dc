// The lens estimated from the pattern itself: a printed line is straight, so
// the way the ridges found along it bend in the frame tells the radial
// distortion (a plumb-line fit). Each accepted frame fits its homography
// jointly with the two radial terms to its samples; the frames' estimates
// are pooled by their information, and the pooled estimate is taken up only
// when it is clearly there: large enough to move a ridge by a visible amount
// where the pattern was seen, and many times its own uncertainty. A good
// lens keeps both terms at exactly 0.
//
// The terms are those of PictureLens for a lens with both centres at the
// picture centre and `scale` pixels per normalised unit (fixed: half the
// picture's diagonal), so they do not move with the focal length the
// calibration finds.
#pragma once

#include "geometry/plane_homography.h"
#include "tracker/edge_samples.h"
#include "tracker/picture_lens.h"

struct LensEvidence {
  double information[2][2] = {};  // pooled information on (k1, k2)
  double weighted[2] = {};        // pooled information times each frame's estimate
  double reach = 0;               // largest normalised radius a ridge was found at
  int frames = 0;                 // frames that added evidence
  int offered = 0;                // accepted frames offered
  bool adopted = false;           // the estimate is in use (kept once clear, with some slack)
};

// Per-sample work space of the joint fit, kept by the caller.
struct LensFitWork {
  struct Target {
    double p = 0, q = 0;  // centred, scaled model point
    double x = 0, y = 0;  // the ridge found in the frame
    double nx = 0, ny = 0;
  };
  Target targets[kMaxEdgeSamples];
  double absResiduals[kMaxEdgeSamples];
};

// Once the estimate has this many frames behind it, only every
// kLaterFrameStride-th accepted frame adds to it: the lens does not change,
// and the fit's cost is kept off most frames.
constexpr int kEveryFrameUntil = 30;
constexpr int kLaterFrameStride = 4;

// Adds one accepted frame: `samples` were searched in the frame around g as
// `lens` shows it (its scale and centres those above; k1, k2 the estimate in
// use). Model coordinates are centred on (centreX, centreY) and divided by
// `scale` for the fit, as in RefineHomography. A frame with too few ridges
// or a degenerate fit adds nothing.
void AddLensEvidence(const EdgeSampleSet& samples, const PlaneHomography& g,
                     const PictureLens& lens, double centreX, double centreY, double scale,
                     LensFitWork* work, LensEvidence* evidence);

// The lens the evidence supports: k1, k2 into `lens` (0 unless clear; k2
// only when the evidence also separates it from k1). Updates
// evidence->adopted.
void ChooseEstimatedLens(LensEvidence* evidence, PictureLens* lens);
