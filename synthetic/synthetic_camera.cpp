#include "synthetic/synthetic_camera.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "geometry/lens_distortion.h"

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;

// A segment prepared for distance queries. A zero-length segment keeps an
// inverse squared length of 0 and so behaves as a round dot.
struct PreparedSegment {
  double ax = 0, ay = 0, dx = 0, dy = 0, invLengthSq = 0;
  double halfWidth = 0, halfWidthSq = 0;
};

PreparedSegment PrepareSegment(double x1, double y1, double x2, double y2, double width) {
  PreparedSegment s;
  s.ax = x1;
  s.ay = y1;
  s.dx = x2 - x1;
  s.dy = y2 - y1;
  const double lengthSq = s.dx * s.dx + s.dy * s.dy;
  s.invLengthSq = lengthSq > 0 ? 1.0 / lengthSq : 0.0;
  s.halfWidth = 0.5 * width;
  s.halfWidthSq = s.halfWidth * s.halfWidth;
  return s;
}

// Squared distance to the finite segment, so strokes get round caps.
double DistanceSq(const PreparedSegment& s, double px, double py) {
  const double rx = px - s.ax, ry = py - s.ay;
  const double t = std::clamp((rx * s.dx + ry * s.dy) * s.invLengthSq, 0.0, 1.0);
  const double ex = rx - t * s.dx, ey = ry - t * s.dy;
  return ex * ex + ey * ey;
}

struct PreparedClutter {
  bool filled = false;
  double minX = 0, minY = 0, maxX = 0, maxY = 0;  // filled rectangle, inclusive
  PreparedSegment stroke;
  double level = 0;
};

// How a shape meets all the samples of one pixel.
enum class Coverage { kNone, kPartial, kFull };

// Classifies a disc of radius `r` around (px, py) against a stroke.
Coverage StrokeCoverage(const PreparedSegment& s, double px, double py, double r) {
  const double dSq = DistanceSq(s, px, py);
  const double outer = s.halfWidth + r, inner = s.halfWidth - r;
  if (dSq > outer * outer) return Coverage::kNone;
  if (inner >= 0 && dSq <= inner * inner) return Coverage::kFull;
  return Coverage::kPartial;
}

// Classifies the square [px - r, px + r] x [py - r, py + r] against a rectangle.
Coverage BoxCoverage(double minX, double minY, double maxX, double maxY, double px, double py,
                     double r) {
  if (px + r < minX || px - r > maxX || py + r < minY || py - r > maxY) return Coverage::kNone;
  if (px - r >= minX && px + r <= maxX && py - r >= minY && py + r <= maxY) {
    return Coverage::kFull;
  }
  return Coverage::kPartial;
}

// The inverse of the plane-to-image homography H = K [r1 r2 T]. Since
// H (X, Y, 1) = c.z (x, y, 1), it gives (X, Y, 1) / c.z, and the sign of its
// last component tells whether the ray meets the plane in front of the
// camera. False when the camera centre lies in the plane: it is seen edge-on
// and covers no area.
bool PictureToPlane(const CameraPose& pose, int width, int height, double inverse[9]) {
  const float* r = pose.rotation;
  const float* t = pose.translation;
  const double f = pose.focal, cx = width / 2, cy = height / 2;
  const double h[9] = {f * r[0] + cx * r[6],
                       f * r[1] + cx * r[7],
                       f * t[0] + cx * t[2],
                       f * r[3] + cy * r[6],
                       f * r[4] + cy * r[7],
                       f * t[1] + cy * t[2],
                       r[6],
                       r[7],
                       t[2]};
  const double a = h[4] * h[8] - h[5] * h[7];
  const double b = h[5] * h[6] - h[3] * h[8];
  const double c = h[3] * h[7] - h[4] * h[6];
  const double det = h[0] * a + h[1] * b + h[2] * c;
  if (!(det != 0.0 && std::isfinite(det))) return false;
  const double k = 1.0 / det;
  inverse[0] = a * k;
  inverse[1] = (h[2] * h[7] - h[1] * h[8]) * k;
  inverse[2] = (h[1] * h[5] - h[2] * h[4]) * k;
  inverse[3] = b * k;
  inverse[4] = (h[0] * h[8] - h[2] * h[6]) * k;
  inverse[5] = (h[2] * h[3] - h[0] * h[5]) * k;
  inverse[6] = c * k;
  inverse[7] = (h[1] * h[6] - h[0] * h[7]) * k;
  inverse[8] = (h[0] * h[4] - h[1] * h[3]) * k;
  return true;
}

// Evaluates the scene at sample positions. Most pixels are uniform (all paper,
// all ink, all background), so each pixel first bounds where its samples can
// land and only evaluates samples one by one for the shapes whose edge may pass
// through it. The bounds are conservative, so the result equals evaluating
// every sample against every shape.
// The model-plane point seen at a picture position, through the inverse
// that PictureToPlane computes.
struct PlaneFromPicture {
  double inverse[9] = {};
  // Homogeneous scale of the plane point; positive in front of the camera.
  double W(double u, double v) const { return inverse[6] * u + inverse[7] * v + inverse[8]; }
  // False when the ray misses the plane or meets it behind the camera.
  bool ModelPoint(double u, double v, double* X, double* Y) const {
    const double w = W(u, v);
    if (!(w > 0)) return false;
    *X = (inverse[0] * u + inverse[1] * v + inverse[2]) / w;
    *Y = (inverse[3] * u + inverse[4] * v + inverse[5]) / w;
    return true;
  }
};

class SceneSampler {
 public:
  SceneSampler(const SyntheticScene& scene, const CameraPose& pose, int width, int height)
      : scene_(scene) {
    const int s = std::max(1, scene.supersampling);
    for (int i = 0; i < s; ++i)
      offsets_.push_back((i + 0.5) / s - 0.5);
    halfSpan_ = 0.5 - 0.5 / s;
    sampleWeight_ = 1.0 / (static_cast<double>(s) * s);

    ink_ = scene.inkLevel;
    paper_ = scene.paperLevel;
    background_ = scene.backgroundLevel;
    for (const LineSegment& l : scene.lines) {
      lines_.push_back(PrepareSegment(l.x1, l.y1, l.x2, l.y2, scene.lineWidth));
    }
    // Topmost clutter first: the first hit wins.
    for (auto it = scene.clutter.rbegin(); it != scene.clutter.rend(); ++it) {
      PreparedClutter c;
      c.filled = it->filled;
      c.minX = std::min(it->x1, it->x2);
      c.maxX = std::max(it->x1, it->x2);
      c.minY = std::min(it->y1, it->y2);
      c.maxY = std::max(it->y1, it->y2);
      c.stroke = PrepareSegment(it->x1, it->y1, it->x2, it->y2, it->width);
      c.level = it->level;
      clutter_.push_back(c);
    }
    for (int i = 0; i < static_cast<int>(lines_.size()); ++i)
      allLines_.push_back(i);
    for (int i = 0; i < static_cast<int>(clutter_.size()); ++i)
      allClutter_.push_back(i);

    planeVisible_ = PictureToPlane(pose, width, height, plane_.inverse);
  }

  double PixelValue(double u, double v) {
    if (!planeVisible_) return OffPlanePixel(u, v);
    const double e = halfSpan_;
    const double cornerU[4] = {u - e, u + e, u - e, u + e};
    const double cornerV[4] = {v - e, v - e, v + e, v + e};
    double minW = 0, maxW = 0;
    for (int i = 0; i < 4; ++i) {
      const double w = plane_.W(cornerU[i], cornerV[i]);
      minW = i == 0 ? w : std::min(minW, w);
      maxW = i == 0 ? w : std::max(maxW, w);
    }
    // The denominator is affine in (u, v), so the corners decide its sign over
    // the whole pixel.
    if (maxW <= 0) return OffPlanePixel(u, v);
    if (minW <= 0) return GeneralPixel(u, v);

    // With a positive denominator the square maps to a convex quadrilateral,
    // so no sample lands farther from the centre's image than the farthest
    // corner's image.
    double centreX = 0, centreY = 0;
    plane_.ModelPoint(u, v, &centreX, &centreY);
    double radiusSq = 0;
    for (int i = 0; i < 4; ++i) {
      double X = 0, Y = 0;
      plane_.ModelPoint(cornerU[i], cornerV[i], &X, &Y);
      radiusSq = std::max(radiusSq, (X - centreX) * (X - centreX) + (Y - centreY) * (Y - centreY));
    }
    // Margin for rounding, so the bound stays conservative.
    const double radius = std::sqrt(radiusSq) * (1 + 1e-9) + 1e-9;

    switch (BoxCoverage(scene_.paperMinX, scene_.paperMinY, scene_.paperMaxX, scene_.paperMaxY,
                        centreX, centreY, radius)) {
      case Coverage::kNone:
        return OffPlanePixel(u, v);
      case Coverage::kPartial:
        return GeneralPixel(u, v);
      case Coverage::kFull:
        break;
    }
    activeLines_.clear();
    for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
      switch (StrokeCoverage(lines_[i], centreX, centreY, radius)) {
        case Coverage::kFull:
          return ink_;
        case Coverage::kPartial:
          activeLines_.push_back(i);
          break;
        case Coverage::kNone:
          break;
      }
    }
    if (activeLines_.empty()) return paper_;
    double sum = 0;
    for (const double dv : offsets_) {
      for (const double du : offsets_) {
        double X = 0, Y = 0;
        plane_.ModelPoint(u + du, v + dv, &X, &Y);
        sum += PaperSample(X, Y, activeLines_);
      }
    }
    return sum * sampleWeight_;
  }

  // One sample at the picture position (u, v), evaluated against everything.
  double Sample(double u, double v) const {
    double X = 0, Y = 0;
    if (plane_.ModelPoint(u, v, &X, &Y) && OnPaper(X, Y)) return PaperSample(X, Y, allLines_);
    return ClutterSample(u, v, allClutter_, background_);
  }

 private:
  bool OnPaper(double X, double Y) const {
    return X >= scene_.paperMinX && X <= scene_.paperMaxX && Y >= scene_.paperMinY &&
           Y <= scene_.paperMaxY;
  }

  double PaperSample(double X, double Y, const std::vector<int>& lines) const {
    for (const int i : lines) {
      if (DistanceSq(lines_[i], X, Y) <= lines_[i].halfWidthSq) return ink_;
    }
    return paper_;
  }

  double ClutterSample(double u, double v, const std::vector<int>& items, double base) const {
    for (const int i : items) {
      const PreparedClutter& c = clutter_[i];
      const bool hit = c.filled ? (u >= c.minX && u <= c.maxX && v >= c.minY && v <= c.maxY)
                                : DistanceSq(c.stroke, u, v) <= c.stroke.halfWidthSq;
      if (hit) return c.level;
    }
    return base;
  }

  // Every sample of the pixel misses the paper: clutter over background.
  double OffPlanePixel(double u, double v) {
    const double radius = halfSpan_ * std::sqrt(2.0) * (1 + 1e-9) + 1e-9;
    const double box = halfSpan_ * (1 + 1e-9) + 1e-9;
    activeClutter_.clear();
    double base = background_;
    for (int i = 0; i < static_cast<int>(clutter_.size()); ++i) {
      const PreparedClutter& c = clutter_[i];
      const Coverage coverage = c.filled ? BoxCoverage(c.minX, c.minY, c.maxX, c.maxY, u, v, box)
                                         : StrokeCoverage(c.stroke, u, v, radius);
      if (coverage == Coverage::kFull) {
        base = c.level;
        break;
      }
      if (coverage == Coverage::kPartial) activeClutter_.push_back(i);
    }
    if (activeClutter_.empty()) return base;
    double sum = 0;
    for (const double dv : offsets_) {
      for (const double du : offsets_)
        sum += ClutterSample(u + du, v + dv, activeClutter_, base);
    }
    return sum * sampleWeight_;
  }

  // The pixel straddles the paper's edge or the horizon: every sample is
  // evaluated against everything.
  double GeneralPixel(double u, double v) const {
    double sum = 0;
    for (const double dv : offsets_) {
      for (const double du : offsets_) {
        double X = 0, Y = 0;
        if (plane_.ModelPoint(u + du, v + dv, &X, &Y) && OnPaper(X, Y)) {
          sum += PaperSample(X, Y, allLines_);
        } else {
          sum += ClutterSample(u + du, v + dv, allClutter_, background_);
        }
      }
    }
    return sum * sampleWeight_;
  }

  const SyntheticScene& scene_;
  std::vector<double> offsets_;
  double halfSpan_ = 0;  // farthest sample offset from the pixel centre, per axis
  double sampleWeight_ = 1;
  double ink_ = 0, paper_ = 0, background_ = 0;
  std::vector<PreparedSegment> lines_;
  std::vector<PreparedClutter> clutter_;
  std::vector<int> allLines_, allClutter_;
  std::vector<int> activeLines_, activeClutter_;  // scratch, per pixel
  bool planeVisible_ = false;
  PlaneFromPicture plane_;
};

// ---------------------------------------------------------------------------
// Scenes with desk items, paper marks or occluders are drawn in layers. Every
// shape of the scene, topmost first, is classified against the pixel's
// footprint (its square in the picture, or a disc bounding where its samples
// land on the plane); the first shape that covers the whole footprint with
// one grey level ends the walk, and only when shapes above it may have an
// edge inside the pixel are the samples evaluated one by one, against those
// shapes. The bounds are conservative, so the result equals evaluating every
// sample against every shape.

enum class LayerSpace { kPicture, kPlane };
// kInk is a printed line: a stroke seen only where the paper is. kScreen is
// the counter screen (its bezel is the shape's box).
enum class LayerKind { kStroke, kBox, kPolygon, kInk, kScreen };

// Inside where nx x + ny y + c >= 0; (nx, ny) has unit length, so the value
// is the distance inside.
struct HalfPlane {
  double nx = 0, ny = 0, c = 0;
};

struct LayerShape {
  LayerSpace space = LayerSpace::kPicture;
  LayerKind kind = LayerKind::kStroke;
  PreparedSegment stroke;                         // kStroke, kInk
  double minX = 0, minY = 0, maxX = 0, maxY = 0;  // kBox: the box; otherwise its bounds
  std::vector<HalfPlane> edges;                   // kPolygon
  double ruleSpacing = 0, ruleHalfWidth = 0;      // kPolygon, across edges[0]
  double level = 0, ruleLevel = 0;
  const CounterScreen* screen = nullptr;                                      // kScreen
  double pictureMinX = 0, pictureMinY = 0, pictureMaxX = 0, pictureMaxY = 0;  // kScreen
};

struct Classified {
  Coverage coverage = Coverage::kNone;
  double value = 0;  // the grey level of a full coverage
};

LayerShape PlaneStroke(const DeskPoint& a, const DeskPoint& b, double width, double level,
                       LayerKind kind) {
  LayerShape shape;
  shape.space = LayerSpace::kPlane;
  shape.kind = kind;
  shape.stroke = PrepareSegment(a.x, a.y, b.x, b.y, width);
  const double h = shape.stroke.halfWidth;
  shape.minX = std::min(a.x, b.x) - h;
  shape.maxX = std::max(a.x, b.x) + h;
  shape.minY = std::min(a.y, b.y) - h;
  shape.maxY = std::max(a.y, b.y) + h;
  shape.level = level;
  return shape;
}

// A desk item as a plane shape; false for an item with too few points.
bool DeskShapeOf(const DeskItem& item, LayerShape* shape) {
  const std::vector<DeskPoint>& p = item.points;
  if (item.shape == DeskShape::kStroke) {
    if (p.size() < 2) return false;
    *shape = PlaneStroke(p[0], p[1], item.width, item.level, LayerKind::kStroke);
    return true;
  }
  if (p.size() < 3) return false;
  double area = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const DeskPoint& a = p[i];
    const DeskPoint& b = p[(i + 1) % p.size()];
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  const double turn = area >= 0 ? 1.0 : -1.0;
  LayerShape s;
  s.space = LayerSpace::kPlane;
  s.kind = LayerKind::kPolygon;
  s.level = item.level;
  s.minX = s.maxX = p[0].x;
  s.minY = s.maxY = p[0].y;
  for (size_t i = 0; i < p.size(); ++i) {
    const DeskPoint& a = p[i];
    const DeskPoint& b = p[(i + 1) % p.size()];
    s.minX = std::min<double>(s.minX, a.x);
    s.maxX = std::max<double>(s.maxX, a.x);
    s.minY = std::min<double>(s.minY, a.y);
    s.maxY = std::max<double>(s.maxY, a.y);
    const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    const double length = std::sqrt(dx * dx + dy * dy);
    // A repeated corner has no edge; the ruling needs the first one.
    if (length == 0) {
      if (i == 0) return false;
      continue;
    }
    HalfPlane edge;
    edge.nx = -turn * dy / length;
    edge.ny = turn * dx / length;
    edge.c = -(edge.nx * a.x + edge.ny * a.y);
    s.edges.push_back(edge);
  }
  if (item.ruleSpacing > 0) {
    s.ruleSpacing = item.ruleSpacing;
    s.ruleHalfWidth = 0.5 * item.ruleWidth;
    s.ruleLevel = item.ruleLevel;
  }
  *shape = std::move(s);
  return true;
}

LayerShape PictureShape(const ClutterItem& item) {
  LayerShape shape;
  shape.space = LayerSpace::kPicture;
  shape.kind = item.filled ? LayerKind::kBox : LayerKind::kStroke;
  shape.minX = std::min(item.x1, item.x2);
  shape.maxX = std::max(item.x1, item.x2);
  shape.minY = std::min(item.y1, item.y2);
  shape.maxY = std::max(item.y1, item.y2);
  shape.stroke = PrepareSegment(item.x1, item.y1, item.x2, item.y2, item.width);
  shape.level = item.level;
  return shape;
}

LayerShape ScreenShape(const CounterScreen& screen) {
  LayerShape shape;
  shape.space = LayerSpace::kPlane;
  shape.kind = LayerKind::kScreen;
  shape.screen = &screen;
  shape.pictureMinX = screen.minX;
  shape.pictureMinY = screen.minY;
  shape.pictureMaxX = screen.minX + screen.width;
  shape.pictureMaxY = screen.minY + CounterScreenHeight(screen);
  shape.minX = shape.pictureMinX - screen.bezel;
  shape.minY = shape.pictureMinY - screen.bezel;
  shape.maxX = shape.pictureMaxX + screen.bezel;
  shape.maxY = shape.pictureMaxY + screen.bezel;
  shape.level = screen.bezelLevel;
  return shape;
}

// Distance of the point inside a ruled polygon's first edge, and the ruling
// band nearest to it (band k lies k spacings inside, k >= 1).
double RuleOffset(const LayerShape& s, double X, double Y) {
  const HalfPlane& e = s.edges[0];
  const double t = e.nx * X + e.ny * Y + e.c;
  const double k = std::max(1.0, std::floor(t / s.ruleSpacing + 0.5));
  return std::fabs(t - k * s.ruleSpacing);
}

class LayeredSampler {
 public:
  LayeredSampler(const SyntheticScene& scene, const CameraPose& pose, int width, int height) {
    const int s = std::max(1, scene.supersampling);
    for (int i = 0; i < s; ++i)
      offsets_.push_back((i + 0.5) / s - 0.5);
    halfSpan_ = 0.5 - 0.5 / s;
    sampleWeight_ = 1.0 / (static_cast<double>(s) * s);
    background_ = scene.backgroundLevel;
    planeVisible_ = PictureToPlane(pose, width, height, plane_.inverse);

    paper_.space = LayerSpace::kPlane;
    paper_.kind = LayerKind::kBox;
    paper_.minX = scene.paperMinX;
    paper_.minY = scene.paperMinY;
    paper_.maxX = scene.paperMaxX;
    paper_.maxY = scene.paperMaxY;
    paper_.level = scene.paperLevel;

    // Topmost first.
    for (auto it = scene.occluders.rbegin(); it != scene.occluders.rend(); ++it)
      layers_.push_back(PictureShape(*it));
    if (scene.counterScreen) layers_.push_back(ScreenShape(*scene.counterScreen));
    LayerShape shape;
    for (auto it = scene.paperMarks.rbegin(); it != scene.paperMarks.rend(); ++it) {
      if (DeskShapeOf(*it, &shape)) layers_.push_back(shape);
    }
    for (const LineSegment& l : scene.lines) {
      layers_.push_back(PlaneStroke({l.x1, l.y1}, {l.x2, l.y2}, scene.lineWidth, scene.inkLevel,
                                    LayerKind::kInk));
    }
    layers_.push_back(paper_);
    for (auto it = scene.deskItems.rbegin(); it != scene.deskItems.rend(); ++it) {
      if (DeskShapeOf(*it, &shape)) layers_.push_back(shape);
    }
    for (auto it = scene.clutter.rbegin(); it != scene.clutter.rend(); ++it)
      layers_.push_back(PictureShape(*it));
    active_.reserve(layers_.size());
    for (size_t i = 0; i < layers_.size(); ++i)
      all_.push_back(i);
  }

  double PixelValue(double u, double v) {
    Footprint f;
    f.u = u;
    f.v = v;
    FindPlaneFootprint(&f);
    const Coverage paper = Classify(paper_, f, Coverage::kNone).coverage;
    active_.clear();
    double base = background_;
    for (size_t i = 0; i < layers_.size(); ++i) {
      const Classified c = Classify(layers_[i], f, paper);
      if (c.coverage == Coverage::kFull) {
        base = c.value;
        break;
      }
      if (c.coverage == Coverage::kPartial) active_.push_back(i);
    }
    if (active_.empty()) return base;
    double sum = 0;
    for (const double dv : offsets_) {
      for (const double du : offsets_)
        sum += SampleValue(active_, u + du, v + dv, base);
    }
    return sum * sampleWeight_;
  }

  // One sample at the picture position (u, v), evaluated against every shape.
  double Sample(double u, double v) const { return SampleValue(all_, u, v, background_); }

 private:
  enum class PlaneReach { kNone, kSome, kAll };

  // Where the pixel's samples can be: its square in the picture and, when
  // they all meet the plane, a disc on the plane around the centre's point.
  struct Footprint {
    double u = 0, v = 0;
    PlaneReach plane = PlaneReach::kNone;
    double X = 0, Y = 0, radius = 0;
  };

  void FindPlaneFootprint(Footprint* f) const {
    if (!planeVisible_) return;
    const double e = halfSpan_;
    const double cornerU[4] = {f->u - e, f->u + e, f->u - e, f->u + e};
    const double cornerV[4] = {f->v - e, f->v - e, f->v + e, f->v + e};
    double minW = 0, maxW = 0;
    for (int i = 0; i < 4; ++i) {
      const double w = plane_.W(cornerU[i], cornerV[i]);
      minW = i == 0 ? w : std::min(minW, w);
      maxW = i == 0 ? w : std::max(maxW, w);
    }
    // The denominator is affine, so the corners decide its sign everywhere
    // in the pixel.
    if (maxW <= 0) return;
    if (minW <= 0) {
      f->plane = PlaneReach::kSome;
      return;
    }
    // The square maps to a convex quadrilateral: no sample lands farther
    // from the centre's point than the farthest corner's.
    plane_.ModelPoint(f->u, f->v, &f->X, &f->Y);
    double radiusSq = 0;
    for (int i = 0; i < 4; ++i) {
      double X = 0, Y = 0;
      plane_.ModelPoint(cornerU[i], cornerV[i], &X, &Y);
      radiusSq = std::max(radiusSq, (X - f->X) * (X - f->X) + (Y - f->Y) * (Y - f->Y));
    }
    f->radius = std::sqrt(radiusSq) * (1 + 1e-9) + 1e-9;
    f->plane = PlaneReach::kAll;
  }

  Classified Classify(const LayerShape& s, const Footprint& f, Coverage paper) const {
    Classified c;
    c.value = s.level;
    if (s.space == LayerSpace::kPicture) {
      const double radius = halfSpan_ * std::sqrt(2.0) * (1 + 1e-9) + 1e-9;
      const double box = halfSpan_ * (1 + 1e-9) + 1e-9;
      c.coverage = s.kind == LayerKind::kBox
                       ? BoxCoverage(s.minX, s.minY, s.maxX, s.maxY, f.u, f.v, box)
                       : StrokeCoverage(s.stroke, f.u, f.v, radius);
      return c;
    }
    if (f.plane == PlaneReach::kNone) return c;
    if (f.plane == PlaneReach::kSome) {
      c.coverage = Coverage::kPartial;
      return c;
    }
    const double r = f.radius;
    if (f.X + r < s.minX || f.X - r > s.maxX || f.Y + r < s.minY || f.Y - r > s.maxY) return c;
    switch (s.kind) {
      case LayerKind::kBox:
        c.coverage = BoxCoverage(s.minX, s.minY, s.maxX, s.maxY, f.X, f.Y, r);
        break;
      case LayerKind::kStroke:
        c.coverage = StrokeCoverage(s.stroke, f.X, f.Y, r);
        break;
      case LayerKind::kScreen:
        // All bezel only when the footprint misses the lit picture.
        c.coverage = BoxCoverage(s.minX, s.minY, s.maxX, s.maxY, f.X, f.Y, r);
        if (c.coverage == Coverage::kFull &&
            BoxCoverage(s.pictureMinX, s.pictureMinY, s.pictureMaxX, s.pictureMaxY, f.X, f.Y, r) !=
                Coverage::kNone) {
          c.coverage = Coverage::kPartial;
        }
        break;
      case LayerKind::kInk:
        // Ink shows only on the paper.
        if (paper == Coverage::kNone) break;
        c.coverage = StrokeCoverage(s.stroke, f.X, f.Y, r);
        if (c.coverage == Coverage::kFull && paper == Coverage::kPartial) {
          c.coverage = Coverage::kPartial;
        }
        break;
      case LayerKind::kPolygon:
        c.coverage = Coverage::kFull;
        for (const HalfPlane& e : s.edges) {
          const double d = e.nx * f.X + e.ny * f.Y + e.c;
          if (d < -r) {
            c.coverage = Coverage::kNone;
            return c;
          }
          if (d < r) c.coverage = Coverage::kPartial;
        }
        if (c.coverage == Coverage::kFull && s.ruleSpacing > 0) {
          const double d = RuleOffset(s, f.X, f.Y);
          if (d + r <= s.ruleHalfWidth) {
            c.value = s.ruleLevel;
          } else if (d - r <= s.ruleHalfWidth) {
            c.coverage = Coverage::kPartial;
          }
        }
        break;
    }
    return c;
  }

  // The sample's grey level: the first of `shapes` it hits, else `base`.
  double SampleValue(const std::vector<size_t>& shapes, double u, double v, double base) const {
    double X = 0, Y = 0;
    bool planeKnown = false, onPlane = false;
    for (const size_t i : shapes) {
      const LayerShape& s = layers_[i];
      if (s.space == LayerSpace::kPicture) {
        const bool hit = s.kind == LayerKind::kBox
                             ? (u >= s.minX && u <= s.maxX && v >= s.minY && v <= s.maxY)
                             : DistanceSq(s.stroke, u, v) <= s.stroke.halfWidthSq;
        if (hit) return s.level;
        continue;
      }
      if (!planeKnown) {
        onPlane = planeVisible_ && plane_.ModelPoint(u, v, &X, &Y);
        planeKnown = true;
      }
      if (!onPlane) continue;
      switch (s.kind) {
        case LayerKind::kBox:
          if (X >= s.minX && X <= s.maxX && Y >= s.minY && Y <= s.maxY) return s.level;
          break;
        case LayerKind::kScreen: {
          double level = 0;
          if (CounterScreenSample(*s.screen, X, Y, &level)) return level;
          break;
        }
        case LayerKind::kInk:
          if (!(X >= paper_.minX && X <= paper_.maxX && Y >= paper_.minY && Y <= paper_.maxY)) {
            break;
          }
          [[fallthrough]];
        case LayerKind::kStroke:
          if (DistanceSq(s.stroke, X, Y) <= s.stroke.halfWidthSq) return s.level;
          break;
        case LayerKind::kPolygon: {
          bool inside = true;
          for (const HalfPlane& e : s.edges)
            inside = inside && e.nx * X + e.ny * Y + e.c >= 0;
          if (!inside) break;
          if (s.ruleSpacing > 0 && RuleOffset(s, X, Y) <= s.ruleHalfWidth) return s.ruleLevel;
          return s.level;
        }
      }
    }
    return base;
  }

  std::vector<double> offsets_;
  double halfSpan_ = 0;
  double sampleWeight_ = 1;
  double background_ = 0;
  LayerShape paper_;
  std::vector<LayerShape> layers_;  // topmost first
  std::vector<size_t> active_;      // scratch, per pixel
  std::vector<size_t> all_;         // every shape, topmost first
  bool planeVisible_ = false;
  PlaneFromPicture plane_;
};

// Reflects an index into 0..n-1 without repeating the edge sample (-1 -> 1),
// for any distance outside, so a kernel wider than the picture still works.
int MirrorIndex(int i, int n) {
  if (n == 1) return 0;
  const int period = 2 * (n - 1);
  i %= period;
  if (i < 0) i += period;
  return i < n ? i : period - i;
}

// Convolves `count` values spaced `stride` apart, starting at `data`, with a
// symmetric kernel of the given radius, mirroring at both ends.
void ConvolveLine(double* data, int count, size_t stride, const std::vector<double>& kernel,
                  int radius, std::vector<double>& padded) {
  padded.resize(static_cast<size_t>(count) + 2 * radius);
  for (int i = -radius; i < count + radius; ++i) {
    padded[i + radius] = data[MirrorIndex(i, count) * stride];
  }
  for (int i = 0; i < count; ++i) {
    const double* window = &padded[i];
    double sum = 0;
    for (size_t k = 0; k < kernel.size(); ++k)
      sum += kernel[k] * window[k];
    data[i * stride] = sum;
  }
}

void GaussianBlur(std::vector<double>& grey, int width, int height, double sigma) {
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(2 * radius + 1);
  double total = 0;
  for (int k = -radius; k <= radius; ++k) {
    kernel[k + radius] = std::exp(-0.5 * k * k / (sigma * sigma));
    total += kernel[k + radius];
  }
  for (double& w : kernel)
    w /= total;

  std::vector<double> padded;
  for (int y = 0; y < height; ++y) {
    ConvolveLine(&grey[static_cast<size_t>(y) * width], width, 1, kernel, radius, padded);
  }
  for (int x = 0; x < width; ++x) {
    ConvolveLine(&grey[x], height, static_cast<size_t>(width), kernel, radius, padded);
  }
}

// Mixes the seed and the frame index into one generator seed, so nearby
// seeds and frames give unrelated noise.
uint32_t MixSeed(uint32_t seed, uint32_t frameIndex) {
  uint64_t z = (static_cast<uint64_t>(seed) << 32) | frameIndex;
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<uint32_t>(z ^ (z >> 32));
}

// Standard normal deviates by Box-Muller from raw mt19937 output, whose
// sequence the language fixes, unlike std::normal_distribution's.
class NormalSource {
 public:
  explicit NormalSource(uint32_t seed) : engine_(seed) {}

  double Next() {
    if (hasSpare_) {
      hasSpare_ = false;
      return spare_;
    }
    const double u1 = (static_cast<double>(engine_()) + 1.0) / 4294967296.0;  // (0, 1]
    const double u2 = static_cast<double>(engine_()) / 4294967296.0;          // [0, 1)
    const double r = std::sqrt(-2.0 * std::log(u1));
    spare_ = r * std::sin(kTwoPi * u2);
    hasSpare_ = true;
    return r * std::cos(kTwoPi * u2);
  }

 private:
  std::mt19937 engine_;
  double spare_ = 0;
  bool hasSpare_ = false;
};

// Uniform in [lo, hi) from raw mt19937 output, the same on every platform.
double Uniform(std::mt19937& engine, double lo, double hi) {
  return lo + (hi - lo) * (static_cast<double>(engine()) / 4294967296.0);
}

// Uniform integer in [lo, hi].
int UniformInt(std::mt19937& engine, int lo, int hi) {
  return lo + static_cast<int>(static_cast<uint64_t>(engine()) * (hi - lo + 1) >> 32);
}

template <class Sampler>
void SampleAll(Sampler& sampler, int width, int height, double* grey) {
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x)
      grey[static_cast<size_t>(y) * width + x] = sampler.PixelValue(x, y);
  }
}

// Through a distorting lens, each sample of the distorted picture sees what
// the pinhole camera sees at its ideal position. The shortcuts for uniform
// pixels assume a pixel's samples form a square in the ideal picture, which
// the lens bends, so here every sample is evaluated on its own.
template <class Sampler>
void SampleAllThroughLens(const Sampler& sampler, const SyntheticScene& scene,
                          const CameraPose& pose, int width, int height, double* grey) {
  const int s = std::max(1, scene.supersampling);
  std::vector<double> offsets;
  for (int i = 0; i < s; ++i)
    offsets.push_back((i + 0.5) / s - 0.5);
  const double weight = 1.0 / (static_cast<double>(s) * s);
  const double f = pose.focal, cx = width / 2, cy = height / 2;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double sum = 0;
      for (const double dv : offsets) {
        for (const double du : offsets) {
          double xn = 0, yn = 0;
          UndistortNormalised(pose.k1, pose.k2, (x + du - cx) / f, (y + dv - cy) / f, &xn, &yn);
          sum += sampler.Sample(cx + f * xn, cy + f * yn);
        }
      }
      grey[static_cast<size_t>(y) * width + x] = sum * weight;
    }
  }
}

bool UsesLayers(const SyntheticScene& scene) {
  return !scene.deskItems.empty() || !scene.paperMarks.empty() || !scene.occluders.empty() ||
         scene.counterScreen.has_value();
}

// The sharp picture: every pixel's mean over its samples.
void SampleFrame(const SyntheticScene& scene, const CameraPose& pose, int width, int height,
                 double* grey) {
  const bool pinhole = pose.k1 == 0 && pose.k2 == 0;
  if (UsesLayers(scene)) {
    LayeredSampler sampler(scene, pose, width, height);
    if (pinhole) {
      SampleAll(sampler, width, height, grey);
    } else {
      SampleAllThroughLens(sampler, scene, pose, width, height, grey);
    }
  } else {
    SceneSampler sampler(scene, pose, width, height);
    if (pinhole) {
      SampleAll(sampler, width, height, grey);
    } else {
      SampleAllThroughLens(sampler, scene, pose, width, height, grey);
    }
  }
}

// What the lens and the sensor add to the sharp picture: blur, the
// illumination gradient, noise, and the rounding to 8-bit RGB.
void FinishFrame(const SyntheticScene& scene, int width, int height, std::vector<double>& grey,
                 uint8_t* rgb, uint32_t frameIndex) {
  const size_t pixelCount = static_cast<size_t>(width) * height;
  if (scene.blurSigma > 0) GaussianBlur(grey, width, height, scene.blurSigma);

  if (scene.gradientX != 0 || scene.gradientY != 0) {
    const int cx = width / 2, cy = height / 2;
    for (int y = 0; y < height; ++y) {
      const double rowTerm = 1.0 + static_cast<double>(scene.gradientY) * (y - cy) / height;
      for (int x = 0; x < width; ++x) {
        grey[static_cast<size_t>(y) * width + x] *=
            rowTerm + static_cast<double>(scene.gradientX) * (x - cx) / width;
      }
    }
  }

  if (scene.noiseSigma > 0) {
    NormalSource normal(MixSeed(scene.noiseSeed, frameIndex));
    for (double& g : grey)
      g += scene.noiseSigma * normal.Next();
  }

  for (size_t i = 0; i < pixelCount; ++i) {
    const double clamped = std::clamp(grey[i], 0.0, 255.0);
    const auto value = static_cast<uint8_t>(std::floor(clamped + 0.5));
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = value;
  }
}

}  // namespace

void RenderSyntheticFrame(const SyntheticScene& scene, const CameraPose& pose, int width,
                          int height, uint8_t* rgb, uint32_t frameIndex) {
  if (width <= 0 || height <= 0 || rgb == nullptr) return;
  std::vector<double> grey(static_cast<size_t>(width) * height);
  SampleFrame(scene, pose, width, height, grey.data());
  FinishFrame(scene, width, height, grey, rgb, frameIndex);
}

void RenderMotionBlurredFrame(const SyntheticScene& scene, const std::vector<CameraPose>& poses,
                              int width, int height, uint8_t* rgb, uint32_t frameIndex) {
  if (width <= 0 || height <= 0 || rgb == nullptr || poses.empty()) return;
  const size_t pixelCount = static_cast<size_t>(width) * height;
  std::vector<double> sum(pixelCount, 0.0), grey(pixelCount);
  for (const CameraPose& pose : poses) {
    SampleFrame(scene, pose, width, height, grey.data());
    for (size_t i = 0; i < pixelCount; ++i)
      sum[i] += grey[i];
  }
  const double n = static_cast<double>(poses.size());
  for (double& g : sum)
    g /= n;
  FinishFrame(scene, width, height, sum, rgb, frameIndex);
}

bool ProjectModelPoint(const CameraPose& pose, int width, int height, float X, float Y, float* x,
                       float* y) {
  const float* r = pose.rotation;
  const float* t = pose.translation;
  const double cx = static_cast<double>(r[0]) * X + static_cast<double>(r[1]) * Y + t[0];
  const double cy = static_cast<double>(r[3]) * X + static_cast<double>(r[4]) * Y + t[1];
  const double cz = static_cast<double>(r[6]) * X + static_cast<double>(r[7]) * Y + t[2];
  if (!(cz > 0)) return false;
  if (pose.k1 == 0 && pose.k2 == 0) {
    if (x) *x = static_cast<float>(pose.focal * cx / cz + width / 2);
    if (y) *y = static_cast<float>(pose.focal * cy / cz + height / 2);
    return true;
  }
  double xd = 0, yd = 0;
  DistortNormalised(pose.k1, pose.k2, cx / cz, cy / cz, &xd, &yd);
  if (x) *x = static_cast<float>(pose.focal * xd + width / 2);
  if (y) *y = static_cast<float>(pose.focal * yd + height / 2);
  return true;
}

std::vector<ClutterItem> MakeClutter(int count, int width, int height, uint32_t seed) {
  std::vector<ClutterItem> items;
  if (count <= 0) return items;
  std::mt19937 engine(MixSeed(seed, 0x636C7574u));
  items.reserve(count);
  for (int i = 0; i < count; ++i) {
    ClutterItem item;
    // Centres anywhere in the picture, so shapes also cross its borders.
    const double centreX = Uniform(engine, 0, width);
    const double centreY = Uniform(engine, 0, height);
    if (engine() % 4 == 0) {
      const double halfW = 0.5 * Uniform(engine, 10, 40);
      const double halfH = 0.5 * Uniform(engine, 10, 40);
      item.filled = true;
      item.x1 = static_cast<float>(centreX - halfW);
      item.y1 = static_cast<float>(centreY - halfH);
      item.x2 = static_cast<float>(centreX + halfW);
      item.y2 = static_cast<float>(centreY + halfH);
      item.level = static_cast<uint8_t>(UniformInt(engine, 30, 110));
    } else {
      // A direction from rejection sampling in the unit disc avoids trig,
      // whose last bits vary between math libraries.
      double dx = 0, dy = 0, lengthSq = 0;
      do {
        dx = Uniform(engine, -1, 1);
        dy = Uniform(engine, -1, 1);
        lengthSq = dx * dx + dy * dy;
      } while (lengthSq > 1.0 || lengthSq < 1e-4);
      const double half = 0.5 * Uniform(engine, 15, 80) / std::sqrt(lengthSq);
      item.x1 = static_cast<float>(centreX - half * dx);
      item.y1 = static_cast<float>(centreY - half * dy);
      item.x2 = static_cast<float>(centreX + half * dx);
      item.y2 = static_cast<float>(centreY + half * dy);
      item.width = static_cast<float>(Uniform(engine, 1.5, 4));
      item.level = static_cast<uint8_t>(UniformInt(engine, 20, 90));
    }
    items.push_back(item);
  }
  return items;
}

std::vector<LineSegment> DecoyGridLines(const std::vector<LineSegment>& model, float sheetMinX,
                                        float sheetMinY, float sheetMaxX, float sheetMaxY) {
  std::vector<LineSegment> grid;
  if (model.empty()) return grid;
  int horizontal = 0, vertical = 0;
  float minX = model[0].x1, maxX = minX, minY = model[0].y1, maxY = minY;
  for (const LineSegment& l : model) {
    // The correspondence search's own test for parallel model lines.
    if (std::fabs(l.x2 - l.x1) < 1e-5f) ++vertical;
    if (std::fabs(l.y2 - l.y1) < 1e-5f) ++horizontal;
    minX = std::min({minX, l.x1, l.x2});
    maxX = std::max({maxX, l.x1, l.x2});
    minY = std::min({minY, l.y1, l.y2});
    maxY = std::max({maxY, l.y1, l.y2});
  }
  // Evenly spread from the first to the last coordinate; a single line sits
  // in the middle.
  const auto spread = [](int i, int count, float lo, float hi) {
    return count == 1 ? 0.5f * (lo + hi) : lo + (hi - lo) * static_cast<float>(i) / (count - 1);
  };
  for (int i = 0; i < horizontal; ++i) {
    const float y = spread(i, horizontal, minY, maxY);
    grid.push_back({sheetMinX, y, sheetMaxX, y, 0});
  }
  for (int i = 0; i < vertical; ++i) {
    const float x = spread(i, vertical, minX, maxX);
    grid.push_back({x, sheetMinY, x, sheetMaxY, 0});
  }
  return grid;
}

CameraPose LookAtPose(float focal, const float eye[3], const float target[3]) {
  CameraPose pose;
  pose.focal = focal;
  double z[3] = {static_cast<double>(target[0]) - eye[0], static_cast<double>(target[1]) - eye[1],
                 static_cast<double>(target[2]) - eye[2]};
  const double zLength = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
  if (zLength > 0) {
    for (double& v : z)
      v /= zLength;
  } else {
    z[0] = 0;
    z[1] = 0;
    z[2] = 1;
  }
  // Camera x: the model X axis with its component along the view removed.
  double x[3] = {1 - z[0] * z[0], -z[0] * z[1], -z[0] * z[2]};
  double xLength = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  if (xLength < 1e-9) {
    // Looking along the X axis: keep the camera y on the model Y axis instead,
    // and take x = y cross z.
    const double y[3] = {-z[1] * z[0], 1 - z[1] * z[1], -z[1] * z[2]};
    x[0] = y[1] * z[2] - y[2] * z[1];
    x[1] = y[2] * z[0] - y[0] * z[2];
    x[2] = y[0] * z[1] - y[1] * z[0];
    xLength = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  }
  for (double& v : x)
    v /= xLength;
  // y = z cross x makes the rows a right-handed frame (det +1).
  const double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2],
                       z[0] * x[1] - z[1] * x[0]};
  const double* rows[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      pose.rotation[3 * i + j] = static_cast<float>(rows[i][j]);
    pose.translation[i] =
        static_cast<float>(-(rows[i][0] * eye[0] + rows[i][1] * eye[1] + rows[i][2] * eye[2]));
  }
  return pose;
}
