#include "geometry/lens_calibration.h"

#include <algorithm>
#include <cmath>

#include "geometry/dense_solve.h"
#include "geometry/plane_homography.h"

namespace {

constexpr int kMinViews = 3;
constexpr int kMinPoints = 6;
// A focal length known worse than this share is no calibration: the views
// are too close to fronto-parallel to tell it from the distance.
constexpr double kMaxFocalSpread = 0.02;

using Matrix = double[kMaxDenseUnknowns][kMaxDenseUnknowns];

// Solves a x = b without destroying a or b.
bool Solve(int n, const Matrix& a, const double* b, double* x) {
  Matrix copy;
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < n; ++c)
      copy[r][c] = a[r][c];
    x[r] = b[r];
  }
  return SolveDense(n, copy, x);
}

void Cross(const double* a, const double* b, double* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// The nearest rotation to a nearly orthonormal matrix: Newton's iteration
// for the polar factor, R <- (R + R^-T) / 2.
void Orthonormalise(double* r) {
  for (int iteration = 0; iteration < 20; ++iteration) {
    double cof[9];
    Cross(r + 3, r + 6, cof);
    Cross(r + 6, r, cof + 3);
    Cross(r, r + 3, cof + 6);
    const double det = r[0] * cof[0] + r[1] * cof[1] + r[2] * cof[2];
    double change = 0;
    for (int i = 0; i < 9; ++i) {
      const double next = 0.5 * (r[i] + cof[i] / det);
      change = std::max(change, std::fabs(next - r[i]));
      r[i] = next;
    }
    if (change < 1e-15) break;
  }
}

// exp([w]x) R: the rotation turned by the rotation vector w.
void Rotate(const double* w, double* r) {
  const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  double e[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (angle > 0) {
    const double x = w[0] / angle, y = w[1] / angle, z = w[2] / angle;
    const double c = std::cos(angle), s = std::sin(angle), t = 1 - c;
    const double m[9] = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y,
                         t * x * y + s * z, t * y * y + c,     t * y * z - s * x,
                         t * x * z - s * y, t * y * z + s * x, t * z * z + c};
    std::copy(m, m + 9, e);
  }
  double out[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      out[3 * i + j] = e[3 * i] * r[j] + e[3 * i + 1] * r[3 + j] + e[3 * i + 2] * r[6 + j];
  }
  std::copy(out, out + 9, r);
}

// The image of the absolute conic from the homographies (Zhang), for a
// camera with square pixels and no skew, on pictures scaled by `scale` about
// their centre so that the system is well conditioned. With B = K^-T K^-1
// scaled to B11 = B22 = 1, B13 = -cx, B23 = -cy, B33 = f^2 + cx^2 + cy^2, and
// each view gives h1' B h2 = 0 and h1' B h1 = h2' B h2.
bool ClosedForm(const std::vector<PlaneHomography>& homographies,
                const LensCalibrationOptions& options, double* focal, double* cx, double* cy) {
  const double scale = 2.0 / (options.width + options.height);
  const double ox = 0.5 * options.width, oy = 0.5 * options.height;
  const bool fixed = options.fixPrincipalPoint;
  const double px = (options.principalX - ox) * scale, py = (options.principalY - oy) * scale;
  const int n = fixed ? 1 : 3;
  Matrix normal = {};
  double rhs[kMaxDenseUnknowns] = {};
  for (const PlaneHomography& g : homographies) {
    // N H, N = [s 0 -s ox; 0 s -s oy; 0 0 1], columns h1, h2.
    double h[2][3];
    for (int c = 0; c < 2; ++c) {
      h[c][0] = scale * (g.h[c] - ox * g.h[6 + c]);
      h[c][1] = scale * (g.h[3 + c] - oy * g.h[6 + c]);
      h[c][2] = g.h[6 + c];
    }
    // a' B c = (a1 c1 + a2 c2) + B13 (a1 c3 + a3 c1) + B23 (a2 c3 + a3 c2) + B33 a3 c3.
    const auto terms = [](const double* a, const double* c, double* t) {
      t[0] = a[0] * c[0] + a[1] * c[1];
      t[1] = a[0] * c[2] + a[2] * c[0];
      t[2] = a[1] * c[2] + a[2] * c[1];
      t[3] = a[2] * c[2];
    };
    double t12[4], t11[4], t22[4];
    terms(h[0], h[1], t12);
    terms(h[0], h[0], t11);
    terms(h[1], h[1], t22);
    double rows[2][4];
    for (int k = 0; k < 4; ++k) {
      rows[0][k] = t12[k];
      rows[1][k] = t11[k] - t22[k];
    }
    for (const double* row : rows) {
      // Normalised, so that every view weighs alike.
      double length = 0;
      for (int k = 0; k < 4; ++k)
        length += row[k] * row[k];
      length = std::sqrt(length);
      if (!(length > 0)) continue;
      double a[3], b = 0;
      if (fixed) {
        a[0] = row[3] / length;
        b = -(row[0] - px * row[1] - py * row[2]) / length;
      } else {
        for (int k = 0; k < 3; ++k)
          a[k] = row[k + 1] / length;
        b = -row[0] / length;
      }
      for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j)
          normal[i][j] += a[i] * a[j];
        rhs[i] += a[i] * b;
      }
    }
  }
  double b[kMaxDenseUnknowns];
  if (!Solve(n, normal, rhs, b)) return false;
  const double bx = fixed ? px : -b[0], by = fixed ? py : -b[1];
  const double f2 = b[n - 1] - bx * bx - by * by;
  if (!(f2 > 0) || !std::isfinite(f2)) return false;
  *focal = std::sqrt(f2) / scale;
  *cx = bx / scale + ox;
  *cy = by / scale + oy;
  return true;
}

// A view's pose from its homography and the camera: [r1 r2 t] ~ K^-1 H.
ViewPose PoseFromHomography(const PlaneHomography& g, double focal, double cx, double cy) {
  double m[3][3];  // K^-1 H, by columns
  for (int c = 0; c < 3; ++c) {
    m[c][0] = (g.h[c] - cx * g.h[6 + c]) / focal;
    m[c][1] = (g.h[3 + c] - cy * g.h[6 + c]) / focal;
    m[c][2] = g.h[6 + c];
  }
  const double n1 = std::sqrt(m[0][0] * m[0][0] + m[0][1] * m[0][1] + m[0][2] * m[0][2]);
  const double n2 = std::sqrt(m[1][0] * m[1][0] + m[1][1] * m[1][1] + m[1][2] * m[1][2]);
  double lambda = 2 / (n1 + n2);
  if (m[2][2] * lambda < 0) lambda = -lambda;  // the pattern in front of the camera
  double r1[3], r2[3], r3[3];
  ViewPose pose;
  for (int k = 0; k < 3; ++k) {
    r1[k] = m[0][k] * lambda;
    r2[k] = m[1][k] * lambda;
    pose.translation[k] = m[2][k] * lambda;
  }
  Cross(r1, r2, r3);
  for (int k = 0; k < 3; ++k) {
    pose.rotation[3 * k] = r1[k];
    pose.rotation[3 * k + 1] = r2[k];
    pose.rotation[3 * k + 2] = r3[k];
  }
  Orthonormalise(pose.rotation);
  return pose;
}

struct Square {
  double a[kMaxDenseUnknowns][kMaxDenseUnknowns] = {};
};

struct Array6 {
  double v[6] = {};
};

// The intrinsics in the order the solver keeps them.
struct Intrinsics {
  double focal = 0, cx = 0, cy = 0, k1 = 0, k2 = 0;
};

// A point's projection and, when asked, its derivatives by the intrinsics
// (focal, cx, cy, k1, k2) and the pose (rotation vector, translation).
bool Project(const Intrinsics& in, const ViewPose& pose, double X, double Y, double* u, double* v,
             double (*da)[5] = nullptr, double (*dp)[6] = nullptr) {
  const double* r = pose.rotation;
  const double p[3] = {r[0] * X + r[1] * Y, r[3] * X + r[4] * Y, r[6] * X + r[7] * Y};
  const double c[3] = {p[0] + pose.translation[0], p[1] + pose.translation[1],
                       p[2] + pose.translation[2]};
  if (!(c[2] > 0)) return false;
  const double xn = c[0] / c[2], yn = c[1] / c[2];
  const double s = xn * xn + yn * yn;
  const double d = 1 + in.k1 * s + in.k2 * s * s;
  *u = in.focal * xn * d + in.cx;
  *v = in.focal * yn * d + in.cy;
  if (!da) return true;
  const double ds = in.k1 + 2 * in.k2 * s;  // dD / ds
  da[0][0] = xn * d, da[0][1] = 1, da[0][2] = 0, da[0][3] = in.focal * xn * s;
  da[0][4] = in.focal * xn * s * s;
  da[1][0] = yn * d, da[1][1] = 0, da[1][2] = 1, da[1][3] = in.focal * yn * s;
  da[1][4] = in.focal * yn * s * s;
  // d(u, v) / d(xn, yn).
  const double f = in.focal;
  const double uxn = f * (d + 2 * xn * xn * ds), uyn = f * 2 * xn * yn * ds;
  const double vxn = f * 2 * xn * yn * ds, vyn = f * (d + 2 * yn * yn * ds);
  // d(xn, yn) / dc.
  const double iz = 1 / c[2];
  const double dxn[3] = {iz, 0, -xn * iz}, dyn[3] = {0, iz, -yn * iz};
  double du[3], dv[3];
  for (int k = 0; k < 3; ++k) {
    du[k] = uxn * dxn[k] + uyn * dyn[k];
    dv[k] = vxn * dxn[k] + vyn * dyn[k];
  }
  // dc / dw = -[p]x (the rotation turned by w about the origin), dc / dt = I.
  const double dcdw[3][3] = {{0, p[2], -p[1]}, {-p[2], 0, p[0]}, {p[1], -p[0], 0}};
  for (int j = 0; j < 3; ++j) {
    dp[0][j] = du[0] * dcdw[0][j] + du[1] * dcdw[1][j] + du[2] * dcdw[2][j];
    dp[1][j] = dv[0] * dcdw[0][j] + dv[1] * dcdw[1][j] + dv[2] * dcdw[2][j];
    dp[0][3 + j] = du[j];
    dp[1][3 + j] = dv[j];
  }
  return true;
}

class Refinement {
 public:
  Refinement(const std::vector<CalibrationView>& views, bool fixPrincipalPoint)
      : views_(views), fixed_(fixPrincipalPoint) {
    // The intrinsics the solver moves: focal, (cx, cy,) k1, k2.
    columns_ = fixed_ ? std::vector<int>{0, 3, 4} : std::vector<int>{0, 1, 2, 3, 4};
  }
  int Unknowns() const { return static_cast<int>(columns_.size()); }

  // Sum of squared residuals; infinite when a point falls behind its camera.
  double Cost(const Intrinsics& in, const std::vector<ViewPose>& poses) const {
    double sum = 0;
    for (size_t v = 0; v < views_.size(); ++v) {
      const CalibrationView& view = views_[v];
      for (size_t i = 0; 2 * i < view.model.size(); ++i) {
        double u = 0, w = 0;
        if (!Project(in, poses[v], view.model[2 * i], view.model[2 * i + 1], &u, &w)) {
          return INFINITY;
        }
        sum += (u - view.image[2 * i]) * (u - view.image[2 * i]) +
               (w - view.image[2 * i + 1]) * (w - view.image[2 * i + 1]);
      }
    }
    return sum;
  }

  // Builds the normal equations at the current estimate, blocked: U for the
  // intrinsics, V per view for its pose, W between them, and the gradients.
  void Build(const Intrinsics& in, const std::vector<ViewPose>& poses) {
    const int n = Unknowns();
    for (auto& row : U_)
      std::fill(row, row + kMaxDenseUnknowns, 0.0);
    std::fill(ga_, ga_ + kMaxDenseUnknowns, 0.0);
    blocks_.assign(views_.size(), Block{});
    for (size_t v = 0; v < views_.size(); ++v) {
      const CalibrationView& view = views_[v];
      Block& b = blocks_[v];
      for (size_t i = 0; 2 * i < view.model.size(); ++i) {
        double u = 0, w = 0, da[2][5], dp[2][6];
        Project(in, poses[v], view.model[2 * i], view.model[2 * i + 1], &u, &w, da, dp);
        const double res[2] = {u - view.image[2 * i], w - view.image[2 * i + 1]};
        for (int k = 0; k < 2; ++k) {
          double a[5];
          for (int c = 0; c < n; ++c)
            a[c] = da[k][columns_[c]];
          for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c)
              U_[r][c] += a[r] * a[c];
            for (int c = 0; c < 6; ++c)
              b.W[r][c] += a[r] * dp[k][c];
            ga_[r] += a[r] * res[k];
          }
          for (int r = 0; r < 6; ++r) {
            for (int c = 0; c < 6; ++c)
              b.V[r][c] += dp[k][r] * dp[k][c];
            b.gp[r] += dp[k][r] * res[k];
          }
        }
      }
    }
  }

  // The damped step (Marquardt: the diagonal scaled by 1 + lambda). With
  // `schur` the reduced intrinsics matrix is left there, for the covariance.
  bool Step(double lambda, double* stepA, std::vector<double>* stepP, Matrix* schur) const {
    const int n = Unknowns();
    Matrix S;
    double rhs[kMaxDenseUnknowns];
    for (int r = 0; r < n; ++r) {
      for (int c = 0; c < n; ++c)
        S[r][c] = U_[r][c];
      S[r][r] *= 1 + lambda;
      rhs[r] = -ga_[r];
    }
    std::vector<Square> inverseVW(blocks_.size());  // V^-1 W', 6 x n
    std::vector<Array6> vg(blocks_.size());         // V^-1 gp
    for (size_t v = 0; v < blocks_.size(); ++v) {
      const Block& b = blocks_[v];
      Matrix V;
      for (int r = 0; r < 6; ++r) {
        for (int c = 0; c < 6; ++c)
          V[r][c] = b.V[r][c];
        V[r][r] *= 1 + lambda;
      }
      double column[kMaxDenseUnknowns];
      for (int a = 0; a < n; ++a) {
        double w[6];
        for (int r = 0; r < 6; ++r)
          w[r] = b.W[a][r];
        if (!Solve(6, V, w, column)) return false;
        for (int r = 0; r < 6; ++r)
          inverseVW[v].a[r][a] = column[r];
      }
      if (!Solve(6, V, b.gp, column)) return false;
      std::copy(column, column + 6, vg[v].v);
      for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) {
          double sum = 0;
          for (int k = 0; k < 6; ++k)
            sum += b.W[r][k] * inverseVW[v].a[k][c];
          S[r][c] -= sum;
        }
        double sum = 0;
        for (int k = 0; k < 6; ++k)
          sum += b.W[r][k] * vg[v].v[k];
        rhs[r] += sum;
      }
    }
    if (schur) {
      for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c)
          (*schur)[r][c] = S[r][c];
    }
    if (!Solve(n, S, rhs, stepA)) return false;
    stepP->assign(6 * blocks_.size(), 0.0);
    for (size_t v = 0; v < blocks_.size(); ++v) {
      for (int r = 0; r < 6; ++r) {
        double sum = vg[v].v[r];
        for (int a = 0; a < n; ++a)
          sum += inverseVW[v].a[r][a] * stepA[a];
        (*stepP)[6 * v + r] = -sum;
      }
    }
    return true;
  }

  void Apply(const double* stepA, const std::vector<double>& stepP, Intrinsics* in,
             std::vector<ViewPose>* poses) const {
    double* values[5] = {&in->focal, &in->cx, &in->cy, &in->k1, &in->k2};
    for (int c = 0; c < Unknowns(); ++c)
      *values[columns_[c]] += stepA[c];
    for (size_t v = 0; v < poses->size(); ++v) {
      ViewPose& pose = (*poses)[v];
      Rotate(&stepP[6 * v], pose.rotation);
      for (int k = 0; k < 3; ++k)
        pose.translation[k] += stepP[6 * v + 3 + k];
    }
  }

  const std::vector<int>& Columns() const { return columns_; }

 private:
  struct Block {
    double V[6][6] = {};
    double W[5][6] = {};
    double gp[6] = {};
  };

  const std::vector<CalibrationView>& views_;
  bool fixed_;
  std::vector<int> columns_;
  Matrix U_ = {};
  double ga_[kMaxDenseUnknowns] = {};
  std::vector<Block> blocks_;
};

}  // namespace

bool CalibrateLens(const std::vector<CalibrationView>& views, const LensCalibrationOptions& options,
                   LensCalibration* result, std::string* error) {
  if (options.width < 1 || options.height < 1) {
    *error = "the picture size is not positive";
    return false;
  }
  if (static_cast<int>(views.size()) < kMinViews) {
    *error = "too few views: " + std::to_string(views.size()) + ", at least " +
             std::to_string(kMinViews) + " are needed";
    return false;
  }
  std::vector<PlaneHomography> homographies(views.size());
  int points = 0;
  for (size_t v = 0; v < views.size(); ++v) {
    const CalibrationView& view = views[v];
    const int n = static_cast<int>(view.model.size() / 2);
    if (view.model.size() != view.image.size() || view.model.size() % 2 != 0 || n < kMinPoints) {
      *error = "view " + std::to_string(v + 1) + " has " + std::to_string(n) +
               " points, at least " + std::to_string(kMinPoints) + " are needed";
      return false;
    }
    for (size_t i = 0; i < view.model.size(); ++i) {
      if (!std::isfinite(view.model[i]) || !std::isfinite(view.image[i])) {
        *error = "view " + std::to_string(v + 1) + " has a point that is not finite";
        return false;
      }
    }
    if (!FitPlaneHomography(n, view.model.data(), view.image.data(), &homographies[v])) {
      *error = "view " + std::to_string(v + 1) + ": its points lie on a line";
      return false;
    }
    points += n;
  }
  const char* frontal =
      "the views do not determine the focal length: they are all (nearly) "
      "fronto-parallel; tilt the pattern by 20 degrees or more in some of them";
  Intrinsics in;
  if (!ClosedForm(homographies, options, &in.focal, &in.cx, &in.cy)) {
    *error = frontal;
    return false;
  }
  LensCalibration out;
  out.initialFocal = in.focal;
  out.initialCx = in.cx;
  out.initialCy = in.cy;
  std::vector<ViewPose> poses;
  for (const PlaneHomography& g : homographies)
    poses.push_back(PoseFromHomography(g, in.focal, in.cx, in.cy));

  Refinement refinement(views, options.fixPrincipalPoint);
  const int n = refinement.Unknowns();
  double cost = refinement.Cost(in, poses);
  if (!std::isfinite(cost)) {
    *error = "the first estimate puts points behind the camera";
    return false;
  }
  double lambda = 1e-3;
  int iteration = 0;
  for (; iteration < options.maxIterations; ++iteration) {
    refinement.Build(in, poses);
    bool improved = false;
    while (lambda < 1e12) {
      double stepA[kMaxDenseUnknowns];
      std::vector<double> stepP;
      if (refinement.Step(lambda, stepA, &stepP, nullptr)) {
        Intrinsics trialIn = in;
        std::vector<ViewPose> trialPoses = poses;
        refinement.Apply(stepA, stepP, &trialIn, &trialPoses);
        const double trial = refinement.Cost(trialIn, trialPoses);
        if (trial <= cost) {
          const double gain = cost - trial;
          in = trialIn;
          poses = std::move(trialPoses);
          cost = trial;
          lambda = std::max(lambda / 10, 1e-12);
          improved = gain > 1e-15 * cost + 1e-30;
          break;
        }
      }
      lambda *= 10;
    }
    if (!improved) break;
  }

  // The covariance of the intrinsics: the inverse of the reduced normal
  // matrix at the optimum, undamped, times the residuals' variance.
  refinement.Build(in, poses);
  Matrix schur;
  double unusedA[kMaxDenseUnknowns];
  std::vector<double> unusedP;
  const int dof = 2 * points - n - 6 * static_cast<int>(views.size());
  double sd[5] = {0, 0, 0, 0, 0};
  if (refinement.Step(0, unusedA, &unusedP, &schur)) {
    const double variance = dof > 0 ? cost / dof : 0.0;
    for (int c = 0; c < n; ++c) {
      double unit[kMaxDenseUnknowns] = {}, column[kMaxDenseUnknowns];
      unit[c] = 1;
      if (!Solve(n, schur, unit, column)) break;
      sd[refinement.Columns()[c]] = std::sqrt(std::max(0.0, column[c] * variance));
    }
  } else {
    sd[0] = INFINITY;
  }
  out.focal = in.focal;
  out.cx = in.cx;
  out.cy = in.cy;
  out.k1 = in.k1;
  out.k2 = in.k2;
  out.focalSd = sd[0];
  out.cxSd = sd[1];
  out.cySd = sd[2];
  out.k1Sd = sd[3];
  out.k2Sd = sd[4];
  out.rms = std::sqrt(cost / points);
  out.points = points;
  out.iterations = iteration;
  out.poses = poses;
  if (!(in.focal > 0) || !(out.focalSd <= kMaxFocalSpread * in.focal)) {
    *error = frontal;
    return false;
  }
  *result = std::move(out);
  return true;
}

bool ProjectWithLens(const LensCalibration& camera, const ViewPose& pose, double X, double Y,
                     double* x, double* y) {
  Intrinsics in;
  in.focal = camera.focal;
  in.cx = camera.cx;
  in.cy = camera.cy;
  in.k1 = camera.k1;
  in.k2 = camera.k2;
  return Project(in, pose, X, Y, x, y);
}
