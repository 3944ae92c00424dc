#include "tracker/grid_points.h"

#include <algorithm>
#include <cmath>

namespace {

// Picture distances, pixels: the profiles start this far from the crossing
// (clear of the other line's ink) and reach this far along the line.
constexpr double kNearEnd = 3.0;
constexpr double kFarEnd = 12.0;
constexpr double kHalfProfile = 5.0;
constexpr double kStep = 0.5;
constexpr double kMinContrast = 20.0;  // grey levels between paper and ink
constexpr int kMinProfiles = 6;
constexpr double kMaxFitRms = 0.5;
constexpr double kMaxMove = 6.0;  // from the guess

double Bilinear(const uint8_t* grey, int width, int height, double x, double y, bool* inside) {
  if (!(x >= 0 && y >= 0 && x <= width - 1.001 && y <= height - 1.001)) {
    *inside = false;
    return 0;
  }
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const double fx = x - x0, fy = y - y0;
  const uint8_t* p = grey + static_cast<size_t>(y0) * width + x0;
  return (1 - fy) * ((1 - fx) * p[0] + fx * p[1]) + fy * ((1 - fx) * p[width] + fx * p[width + 1]);
}

struct Line2 {
  double px = 0, py = 0;  // a point on it
  double dx = 0, dy = 0;  // unit direction
};

// The line's centre across one profile through (cx, cy) along the normal:
// the darkness-weighted mean offset, re-centred twice on itself.
bool ProfileCentre(const uint8_t* grey, int width, int height, double cx, double cy, double nx,
                   double ny, double* offset) {
  double centre = 0;
  for (int pass = 0; pass < 3; ++pass) {
    const int n = static_cast<int>(2 * kHalfProfile / kStep) + 1;
    double values[64];
    double paper = 0, ink = 255;
    bool inside = true;
    for (int i = 0; i < n; ++i) {
      const double t = centre - kHalfProfile + i * kStep;
      values[i] = Bilinear(grey, width, height, cx + t * nx, cy + t * ny, &inside);
      paper = std::max(paper, values[i]);
      ink = std::min(ink, values[i]);
    }
    if (!inside || paper - ink < kMinContrast) return false;
    // Only what is darker than halfway counts, so the paper's noise at the
    // window's ends does not pull the centre towards the window's middle.
    const double level = 0.5 * (paper + ink);
    double mass = 0, moment = 0;
    for (int i = 0; i < n; ++i) {
      const double dark = std::max(0.0, level - values[i]);
      mass += dark;
      moment += dark * (centre - kHalfProfile + i * kStep);
    }
    if (!(mass > 0)) return false;
    const double next = moment / mass;
    if (std::fabs(next) > kHalfProfile) return false;
    centre = next;
  }
  *offset = centre;
  return true;
}

// Fits the model line through the crossing from profiles on the sides where
// its segment runs; `line` holds the guess and gets the fit.
bool FitLineNearCrossing(const uint8_t* grey, int width, int height, double sideA, double sideB,
                         Line2* line) {
  for (int pass = 0; pass < 2; ++pass) {
    const double nx = -line->dy, ny = line->dx;
    std::vector<double> xs, ys;
    for (const double side : {-1.0, 1.0}) {
      if ((side < 0 ? sideA : sideB) < kFarEnd) continue;
      for (double t = kNearEnd; t <= kFarEnd + 1e-9; t += 1.0) {
        const double cx = line->px + side * t * line->dx, cy = line->py + side * t * line->dy;
        double offset = 0;
        if (!ProfileCentre(grey, width, height, cx, cy, nx, ny, &offset)) continue;
        xs.push_back(cx + offset * nx);
        ys.push_back(cy + offset * ny);
      }
    }
    if (static_cast<int>(xs.size()) < kMinProfiles) return false;
    // Total least squares: the centroid and the principal direction.
    double mx = 0, my = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      mx += xs[i];
      my += ys[i];
    }
    mx /= xs.size();
    my /= xs.size();
    double sxx = 0, sxy = 0, syy = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      sxx += (xs[i] - mx) * (xs[i] - mx);
      sxy += (xs[i] - mx) * (ys[i] - my);
      syy += (ys[i] - my) * (ys[i] - my);
    }
    const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
    double dx = std::cos(angle), dy = std::sin(angle);
    if (dx * line->dx + dy * line->dy < 0) dx = -dx, dy = -dy;
    double residual = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      const double d = -(xs[i] - mx) * dy + (ys[i] - my) * dx;
      residual += d * d;
    }
    if (std::sqrt(residual / xs.size()) > kMaxFitRms) return false;
    // Keep the crossing's place along the line as the guess had it.
    const double along = (line->px - mx) * dx + (line->py - my) * dy;
    line->px = mx + along * dx;
    line->py = my + along * dy;
    line->dx = dx;
    line->dy = dy;
  }
  return true;
}

bool Intersect(const Line2& a, const Line2& b, double* x, double* y) {
  const double det = a.dx * b.dy - a.dy * b.dx;
  if (std::fabs(det) < 0.1) return false;  // nearly parallel in the picture
  const double t = ((b.px - a.px) * b.dy - (b.py - a.py) * b.dx) / det;
  *x = a.px + t * a.dx;
  *y = a.py + t * a.dy;
  return true;
}

// The segment through the point (within a hair), and how far it runs on
// each side of it in model units.
bool Through(const LineSegment& l, double X, double Y, double* before, double* after) {
  const double dx = l.x2 - l.x1, dy = l.y2 - l.y1;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (!(length > 0)) return false;
  const double t = ((X - l.x1) * dx + (Y - l.y1) * dy) / length;
  const double off = (-(X - l.x1) * dy + (Y - l.y1) * dx) / length;
  if (std::fabs(off) > 1e-3 || t < -1e-3 || t > length + 1e-3) return false;
  *before = t;
  *after = length - t;
  return true;
}

// The picture line of a model segment near a model point, from the guess:
// its direction from the mapped neighbourhood, and the picture lengths of
// the segment's two sides, capped at the window.
bool GuessLine(const PlaneHomography& g, const LineSegment& l, double X, double Y, Line2* line,
               double* sideA, double* sideB) {
  double before = 0, after = 0;
  if (!Through(l, X, Y, &before, &after)) return false;
  const double dx = l.x2 - l.x1, dy = l.y2 - l.y1;
  const double length = std::sqrt(dx * dx + dy * dy);
  const double ux = dx / length, uy = dy / length;
  double x0 = 0, y0 = 0, xa = 0, ya = 0, xb = 0, yb = 0;
  const double a = std::min(before, 1.0), b = std::min(after, 1.0);
  if (!MapPlanePoint(g, X, Y, &x0, &y0) || !MapPlanePoint(g, X - ux, Y - uy, &xa, &ya) ||
      !MapPlanePoint(g, X + ux, Y + uy, &xb, &yb)) {
    return false;
  }
  const double scale = 0.5 * (std::hypot(xb - x0, yb - y0) + std::hypot(xa - x0, ya - y0));
  if (!(scale > 0)) return false;
  line->px = x0;
  line->py = y0;
  line->dx = (xb - xa) / (2 * scale);
  line->dy = (yb - ya) / (2 * scale);
  const double n = std::hypot(line->dx, line->dy);
  line->dx /= n;
  line->dy /= n;
  *sideA = a < 1.0 ? 0 : before * scale;
  *sideB = b < 1.0 ? 0 : after * scale;
  return true;
}

}  // namespace

std::vector<GridPoint> ModelGridPoints(const LineSegment* lines, int count) {
  std::vector<GridPoint> points;
  for (int i = 0; i < count; ++i) {
    for (int j = i + 1; j < count; ++j) {
      const LineSegment& a = lines[i];
      const LineSegment& b = lines[j];
      const double ax = a.x2 - a.x1, ay = a.y2 - a.y1, bx = b.x2 - b.x1, by = b.y2 - b.y1;
      const double det = ax * by - ay * bx;
      if (std::fabs(det) < 1e-9 * (ax * ax + ay * ay + bx * bx + by * by)) continue;
      const double t = ((b.x1 - a.x1) * by - (b.y1 - a.y1) * bx) / det;
      GridPoint p;
      p.X = a.x1 + t * ax;
      p.Y = a.y1 + t * ay;
      double u = 0, v = 0;
      if (Through(a, p.X, p.Y, &u, &v) && Through(b, p.X, p.Y, &u, &v)) points.push_back(p);
    }
  }
  return points;
}

std::vector<GridPoint> MeasureGridPoints(const uint8_t* grey, int width, int height,
                                         const LineSegment* lines, int count,
                                         const std::vector<GridPoint>& points,
                                         const PlaneHomography& guess) {
  std::vector<GridPoint> measured;
  for (const GridPoint& p : points) {
    std::vector<Line2> fitted;
    for (int i = 0; i < count && fitted.size() < 3; ++i) {
      Line2 line;
      double sideA = 0, sideB = 0;
      if (!GuessLine(guess, lines[i], p.X, p.Y, &line, &sideA, &sideB)) continue;
      if (!FitLineNearCrossing(grey, width, height, sideA, sideB, &line)) {
        fitted.clear();
        break;
      }
      fitted.push_back(line);
    }
    if (fitted.size() != 2) continue;  // lost a line, or three lines meet here
    GridPoint m = p;
    double gx = 0, gy = 0;
    if (!Intersect(fitted[0], fitted[1], &m.x, &m.y) || !MapPlanePoint(guess, p.X, p.Y, &gx, &gy) ||
        std::hypot(m.x - gx, m.y - gy) > kMaxMove) {
      continue;
    }
    measured.push_back(m);
  }
  return measured;
}
