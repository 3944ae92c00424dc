#include "tracker/lens_estimation.h"

#include <algorithm>
#include <cmath>

#include "geometry/dense_solve.h"

namespace {

constexpr int kMinRidges = 40;
// The lock has just fitted the homography through the lens in use, and the
// ridges move linearly with k1, k2: one Gauss-Newton step from there is the
// frame's estimate, ridges beyond the biweight's cut-off taking no part.
constexpr double kMinCutoff = 1.5;  // pixels, as the refinement's biweight
// A ridge's position is known to a tenth of a pixel at best (the parabola
// through three ridge values of whole pixels).
constexpr double kMinSigma = 0.1;
// Neighbouring samples share pixels and blur, so a frame's samples are
// worth fewer independent measurements than their count.
constexpr double kSampleCorrelation = 4.0;
// The pooled estimate is believed from this many frames on, when it moves a
// ridge at the farthest radius seen by at least kMinShift pixels and lies
// kAdoptSignificance (squared standard deviations, both terms) from 0; once
// taken up it is kept down to half of each, so it does not flicker.
constexpr int kMinFrames = 8;
constexpr double kMinShift = 0.3;
constexpr double kAdoptSignificance = 100.0;
// The second term is estimated only when the evidence separates it from the
// first this clearly.
constexpr double kSecondTermSignificance = 25.0;
// A weak pull of both terms towards 0: a frame's information on a term it
// cannot see is about this.
constexpr double kPriorInformation = 1.0;

using Target = LensFitWork::Target;

// One sample's residual along its frame normal and its derivatives with
// respect to the homography's eight terms and the two radial ones.
double Linearise(const Target& t, const PlaneHomography& k, const PictureLens& lens,
                 const double* a, double* j) {
  const double w = k.h[6] * t.p + k.h[7] * t.q + 1;
  if (!(w > 0)) return HUGE_VAL;
  const double u = (k.h[0] * t.p + k.h[1] * t.q + k.h[2]) / w;
  const double v = (k.h[3] * t.p + k.h[4] * t.q + k.h[5]) / w;
  const double xn = (u - lens.centreX) / lens.scaleX, yn = (v - lens.centreY) / lens.scaleY;
  const double s = xn * xn + yn * yn;
  const double f = 1 + a[0] * s + a[1] * s * s;
  const double slope = 2 * (a[0] + 2 * a[1] * s);  // dF/ds times 2
  const double dx = lens.principalX + lens.scaleX * xn * f;
  const double dy = lens.principalY + lens.scaleY * yn * f;
  // The lens's Jacobian, then the normal it carries back to the ideal picture.
  const double dxu = f + slope * xn * xn, dxv = slope * xn * yn * lens.scaleX / lens.scaleY;
  const double dyu = slope * xn * yn * lens.scaleY / lens.scaleX, dyv = f + slope * yn * yn;
  const double mx = t.nx * dxu + t.ny * dyu, my = t.nx * dxv + t.ny * dyv;
  j[0] = mx * t.p / w;
  j[1] = mx * t.q / w;
  j[2] = mx / w;
  j[3] = my * t.p / w;
  j[4] = my * t.q / w;
  j[5] = my / w;
  j[6] = -(mx * u + my * v) * t.p / w;
  j[7] = -(mx * u + my * v) * t.q / w;
  const double radial = t.nx * lens.scaleX * xn + t.ny * lens.scaleY * yn;
  j[8] = radial * s;
  j[9] = radial * s * s;
  return t.nx * (dx - t.x) + t.ny * (dy - t.y);
}

// Solves the joint normal equations (10 unknowns, a upper triangle in full)
// by eliminating the homography: its 8 x 8 block is solved for the step's
// right-hand side and for the two radial columns, leaving a 2 x 2 system
// for the radial terms. `reduced` gets that system's matrix, the radial
// terms' information with the homography free.
bool SolveJoint(const double (*a)[10], const double* b, double* step, double (*reduced)[2]) {
  double x[3][8];
  for (int c = 0; c < 3; ++c) {
    double m[kMaxDenseUnknowns][kMaxDenseUnknowns] = {};
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k)
        m[r][k] = a[r][k] * (r == k ? 1.0 + 1e-6 : 1.0);
    double rhs[kMaxDenseUnknowns] = {};
    for (int r = 0; r < 8; ++r)
      rhs[r] = c < 2 ? a[r][8 + c] : b[r];
    if (!SolveDense(8, m, rhs)) return false;
    std::copy(rhs, rhs + 8, x[c]);
  }
  double g[2];
  for (int i = 0; i < 2; ++i) {
    g[i] = b[8 + i];
    for (int r = 0; r < 8; ++r)
      g[i] -= a[8 + i][r] * x[2][r];
    for (int c = 0; c < 2; ++c) {
      reduced[i][c] = a[8 + i][8 + c];
      for (int r = 0; r < 8; ++r)
        reduced[i][c] -= a[8 + i][r] * x[c][r];
    }
  }
  // The second term may be out of the samples' sight: damp it then.
  const double s00 = reduced[0][0] + kPriorInformation, s11 = reduced[1][1] + kPriorInformation;
  const double det = s00 * s11 - reduced[0][1] * reduced[1][0];
  if (!(det > 0)) return false;
  step[8] = (s11 * g[0] - reduced[0][1] * g[1]) / det;
  step[9] = (s00 * g[1] - reduced[1][0] * g[0]) / det;
  for (int r = 0; r < 8; ++r)
    step[r] = x[2][r] - x[0][r] * step[8] - x[1][r] * step[9];
  return true;
}

double Median(double* values, int n) {
  std::nth_element(values, values + n / 2, values + n);
  return values[n / 2];
}

}  // namespace

void AddLensEvidence(const EdgeSampleSet& samples, const PlaneHomography& g,
                     const PictureLens& lens, double centreX, double centreY, double scale,
                     LensFitWork* work, LensEvidence* evidence) {
  if (evidence->frames >= kEveryFrameUntil && evidence->offered++ % kLaterFrameStride != 0) return;
  Target* const targets = work->targets;
  int n = 0;
  for (int i = 0; i < samples.count; ++i) {
    const EdgeSample& e = samples.samples[i];
    if (!e.found) continue;
    targets[n++] = Target{
        (e.modelX - centreX) / scale, (e.modelY - centreY) / scale, e.edgeX, e.edgeY, e.nx, e.ny};
  }
  if (n < kMinRidges) return;
  const PlaneHomography toModel{{scale, 0, centreX, 0, scale, centreY, 0, 0, 1}};
  PlaneHomography k = MultiplyHomographies(g, toModel);
  if (!(k.h[8] > 0)) return;
  for (double& v : k.h)
    v /= k.h[8];

  double radial[2] = {lens.k1, lens.k2};
  double reduced[2][2] = {};
  double reach = 0, sumSq = 0, sumWeight = 0;
  double a[10][10] = {};
  double b[10] = {};
  double j[10];
  for (int i = 0; i < n; ++i)
    work->absResiduals[i] = std::fabs(Linearise(targets[i], k, lens, radial, j));
  const double cutoff = std::max(kMinCutoff, 4.685 * 1.4826 * Median(work->absResiduals, n));
  int inliers = 0;
  for (int i = 0; i < n; ++i) {
    const double r = Linearise(targets[i], k, lens, radial, j);
    if (!(std::fabs(r) < cutoff)) continue;
    const double z = r / cutoff;
    const double weight = (1 - z * z) * (1 - z * z);
    ++inliers;
    sumSq += weight * r * r;
    sumWeight += weight;
    for (int r0 = 0; r0 < 10; ++r0) {
      for (int c = r0; c < 10; ++c)
        a[r0][c] += weight * j[r0] * j[c];
      b[r0] -= weight * j[r0] * r;
    }
    const double xn = (targets[i].x - lens.principalX) / lens.scaleX;
    const double yn = (targets[i].y - lens.principalY) / lens.scaleY;
    reach = std::max(reach, std::sqrt(xn * xn + yn * yn));
  }
  if (inliers < kMinRidges) return;
  for (int r0 = 0; r0 < 10; ++r0)
    for (int c = 0; c < r0; ++c)
      a[r0][c] = a[c][r0];
  double step[10];
  if (!SolveJoint(a, b, step, reduced)) return;
  radial[0] += step[8];
  radial[1] += step[9];
  if (!std::isfinite(radial[0]) || !std::isfinite(radial[1])) return;
  // Pooled by information, each frame's scaled by its own noise (the spread
  // before the step: an upper bound).
  const double sigma = std::sqrt(sumSq / sumWeight);
  const double variance = std::pow(std::max(kMinSigma, sigma), 2) * kSampleCorrelation;
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < 2; ++c) {
      evidence->information[r][c] += reduced[r][c] / variance;
      evidence->weighted[r] += reduced[r][c] * radial[c] / variance;
    }
  }
  evidence->reach = std::max(evidence->reach, reach);
  ++evidence->frames;
}

void ChooseEstimatedLens(LensEvidence* evidence, PictureLens* lens) {
  lens->k1 = 0;
  lens->k2 = 0;
  if (evidence->frames < kMinFrames) {
    evidence->adopted = false;
    return;
  }
  const double m00 = evidence->information[0][0] + kPriorInformation;
  const double m11 = evidence->information[1][1] + kPriorInformation;
  const double m01 = evidence->information[0][1];
  const double det = m00 * m11 - m01 * m01;
  if (!(det > 0)) {
    evidence->adopted = false;
    return;
  }
  double k1 = (m11 * evidence->weighted[0] - m01 * evidence->weighted[1]) / det;
  double k2 = (m00 * evidence->weighted[1] - m01 * evidence->weighted[0]) / det;
  // k2's variance with k1 free is m00 / det.
  double significance = k1 * (m00 * k1 + m01 * k2) + k2 * (m01 * k1 + m11 * k2);
  if (k2 * k2 * det / m00 < kSecondTermSignificance) {
    // The best k1 with k2 held at 0 on the same evidence.
    k1 += m01 / m00 * k2;
    k2 = 0;
    significance = k1 * k1 * m00;
  }
  const double s = evidence->reach * evidence->reach;
  const double shift =
      std::fabs((k1 * s + k2 * s * s) * evidence->reach) * std::max(lens->scaleX, lens->scaleY);
  const double slack = evidence->adopted ? 0.5 : 1.0;
  evidence->adopted = std::isfinite(significance) && significance >= slack * kAdoptSignificance &&
                      shift >= slack * kMinShift;
  if (!evidence->adopted) return;
  lens->k1 = k1;
  lens->k2 = k2;
}
