// Refines a homography so that the projected model lines run through the
// edges found under their samples: iteratively reweighted Gauss-Newton on the
// distances along the samples' normals, with Tukey's biweight so that samples
// that found clutter, a neighbouring line or nothing take no part.
#pragma once

#include "geometry/plane_homography.h"
#include "tracker/edge_samples.h"

// The refinement's per-sample work space (about 360 KB), kept by the caller
// so that a frame allocates nothing.
struct RefinementWork {
  // The found edge of each sample, fixed while the homography moves.
  struct Target {
    double p = 0, q = 0;  // centred, scaled model point
    double x = 0, y = 0;  // the edge point
    double nx = 0, ny = 0;
  };
  struct Projection {
    double u = 0, v = 0, w = 0;
  };
  Target targets[kMaxEdgeSamples];
  Projection projections[kMaxEdgeSamples];
  double residuals[kMaxEdgeSamples];
  double absResiduals[kMaxEdgeSamples];
};

struct RefinementResult {
  int used = 0;       // samples with an edge found
  int inliers = 0;    // of those, the ones inside the final biweight
  double rms = 0;     // RMS distance of the inliers to the refined lines, pixels
  double cutoff = 0;  // the final biweight's cut-off, pixels
};

// Model coordinates are centred on (centreX, centreY) and divided by
// `scale` inside, so the normal equations are well conditioned. g is
// updated in place; false (g unchanged) when fewer than eight samples found
// an edge or the system is degenerate.
bool RefineHomography(const EdgeSampleSet& set, double centreX, double centreY, double scale,
                      int iterations, RefinementWork* work, PlaneHomography* g,
                      RefinementResult* result);
