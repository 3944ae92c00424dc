/*
 * Moves a homography in small steps until the model points it projects lie on the picture edges
 * found for them. Found samples are copied into the caller's work space in normalised model
 * coordinates. Each pass then projects them, derives an outlier cut-off from the residuals'
 * median, and solves a weighted 8 x 8 system for the step. All passes work on a local matrix, so
 * the caller's homography is written only once everything has succeeded.
 */
#include "tracker/homography_refinement.h"

#include <algorithm>
#include <cmath>

#include "geometry/dense_solve.h"

namespace {

constexpr double kMinCutoff = 1.5;  // pixels: below this, noise would count as outliers

using Target = RefinementWork::Target;
using Projection = RefinementWork::Projection;

// Reorders the array, so the caller passes absResiduals and keeps residuals in sample order. n
// must be positive; for an even n this is the upper middle value, the fifth smallest of 8.
double Median(double* values, int n) {
  std::nth_element(values, values + n / 2, values + n);
  return values[n / 2];
}

}  // namespace

bool RefineHomography(const EdgeSampleSet& set, double centreX, double centreY, double scale,
                      int iterations, RefinementWork* work, PlaneHomography* g,
                      RefinementResult* result) {
  Target* const targets = work->targets;
  Projection* const projections = work->projections;
  double* const residuals = work->residuals;
  double* const absResiduals = work->absResiduals;
  *result = RefinementResult{};
  int n = 0;
  for (int i = 0; i < set.count; ++i) {
    const EdgeSample& e = set.samples[i];
    if (!e.found) continue;
    Target& t = targets[n++];
    t.p = (e.modelX - centreX) / scale;
    t.q = (e.modelY - centreY) / scale;
    t.x = e.edgeX;
    t.y = e.edgeY;
    t.nx = e.nx;
    t.ny = e.ny;
  }
  result->used = n;
  if (n < 8) return false;

  // k maps the centred, scaled model plane to the picture, with k8 = 1.
  const PlaneHomography toModel{{scale, 0, centreX, 0, scale, centreY, 0, 0, 1}};
  PlaneHomography k = MultiplyHomographies(*g, toModel);
  // h[8] is the denominator w at the model centre, so a positive value lets the division keep the
  // sign of w everywhere.
  if (!(k.h[8] > 0)) return false;
  for (double& v : k.h)
    v /= k.h[8];

  double cutoff = 0;
  for (int it = 0; it < iterations; ++it) {
    for (int i = 0; i < n; ++i) {
      const Target& t = targets[i];
      const double w = k.h[6] * t.p + k.h[7] * t.q + 1;
      const double u = (k.h[0] * t.p + k.h[1] * t.q + k.h[2]) / w;
      const double v = (k.h[3] * t.p + k.h[4] * t.q + k.h[5]) / w;
      projections[i] = Projection{u, v, w};
      // A point with w <= 0 has no valid projection; the infinite residual fails the cut-off test
      // below.
      residuals[i] = w > 0 ? t.nx * (u - t.x) + t.ny * (v - t.y) : HUGE_VAL;
      absResiduals[i] = std::fabs(residuals[i]);
    }
    // Scale from the median absolute residual; the biweight's 4.685 sigma.
    const double sigma = 1.4826 * Median(absResiduals, n);
    // A median of 1 pixel gives a cut-off of about 6.9; a median of 0.2 would give 1.4, so the
    // floor of 1.5 applies.
    cutoff = std::max(kMinCutoff, 4.685 * sigma);

    double a[kMaxDenseUnknowns][kMaxDenseUnknowns] = {};
    double b[kMaxDenseUnknowns] = {};
    int inliers = 0;
    for (int i = 0; i < n; ++i) {
      const double r = residuals[i];
      if (!(std::fabs(r) < cutoff)) continue;
      const double z = r / cutoff;
      const double weight = (1 - z * z) * (1 - z * z);
      ++inliers;
      const Target& t = targets[i];
      const double u = projections[i].u, v = projections[i].v, w = projections[i].w;
      // Derivatives of the residual by h[0] to h[7], with h[8] held at 1; the last two come from
      // w.
      const double j[8] = {t.nx * t.p / w,
                           t.nx * t.q / w,
                           t.nx / w,
                           t.ny * t.p / w,
                           t.ny * t.q / w,
                           t.ny / w,
                           -(t.nx * u + t.ny * v) * t.p / w,
                           -(t.nx * u + t.ny * v) * t.q / w};
      for (int r0 = 0; r0 < 8; ++r0) {
        for (int c = r0; c < 8; ++c)
          a[r0][c] += weight * j[r0] * j[c];
        // The minus sign makes the solution a step to add to k.
        b[r0] -= weight * j[r0] * r;
      }
    }
    if (inliers < 8) return false;
    for (int r0 = 0; r0 < 8; ++r0)
      for (int c = 0; c < r0; ++c)
        a[r0][c] = a[c][r0];
    // A little damping keeps directions the samples hardly constrain (a
    // model seen almost edge-on) from running away.
    for (int r0 = 0; r0 < 8; ++r0)
      a[r0][r0] *= 1.0 + 1e-6;
    if (!SolveDense(8, a, b)) return false;
    for (int p = 0; p < 8; ++p)
      k.h[p] += b[p];
  }

  // Final figures with the refined homography.
  double sumSq = 0;
  int inliers = 0;
  for (int i = 0; i < n; ++i) {
    const Target& t = targets[i];
    const double w = k.h[6] * t.p + k.h[7] * t.q + 1;
    if (!(w > 0)) continue;
    const double u = (k.h[0] * t.p + k.h[1] * t.q + k.h[2]) / w;
    const double v = (k.h[3] * t.p + k.h[4] * t.q + k.h[5]) / w;
    const double r = t.nx * (u - t.x) + t.ny * (v - t.y);
    // This cut-off dates from before the last step, so the inlier count can differ from that
    // pass's.
    if (std::fabs(r) < cutoff) {
      sumSq += r * r;
      ++inliers;
    }
  }
  PlaneHomography fromModel;
  if (!InvertHomography(toModel, &fromModel)) return false;
  const PlaneHomography refined = MultiplyHomographies(k, fromModel);
  // Checked before g is assigned, so a failure leaves the caller's homography as it was.
  for (double v : refined.h)
    if (!std::isfinite(v)) return false;
  *g = refined;
  result->inliers = inliers;
  result->rms = inliers > 0 ? std::sqrt(sumSq / inliers) : 0;
  result->cutoff = cutoff;
  return true;
}
