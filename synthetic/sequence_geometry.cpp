/*
 * Supplies the parts of a rendered desk scene: a box round a line model, a camera pose that frames
 * such a box, flat shapes, and repeatable random numbers. ViewPose turns the view's width and tilt
 * into an eye position, lets LookAtPose aim it, then adds the roll. The functions share no state,
 * but Uniform advances the caller's engine, so the order of calls decides the numbers drawn.
 */
#include "synthetic/sequence_geometry.h"

#include <algorithm>
#include <cmath>

#include "synthetic/tracking_sequences.h"

namespace {
constexpr double kPi = 3.14159265358979323846;
}  // namespace

Extent ExtentOf(const std::vector<LineSegment>& lines) {
  Extent e;
  // No lines give the default box of 200 by 150.
  if (lines.empty()) return e;
  e.minX = e.maxX = lines[0].x1;
  e.minY = e.maxY = lines[0].y1;
  for (const LineSegment& l : lines) {
    e.minX = std::min({e.minX, l.x1, l.x2});
    e.maxX = std::max({e.maxX, l.x1, l.x2});
    e.minY = std::min({e.minY, l.y1, l.y2});
    e.maxY = std::max({e.maxY, l.y1, l.y2});
  }
  // A model of one line, or of lines on one row, still needs an area to frame.
  if (e.Width() <= 0) e.maxX = e.minX + 1;
  if (e.Height() <= 0) e.maxY = e.minY + 1;
  return e;
}

CameraPose ViewPose(const Extent& e, const View& v) {
  // Solves pixels = focal · width / distance. A box 200 wide that should span 192 pixels at focal
  // 400 needs a distance of about 417.
  const double distance = v.focal * e.Width() / (v.widthFraction * kSequenceWidth);
  const double unitsPerPixel = distance / v.focal;
  // Aiming the opposite way is what moves the box by the shift.
  const double targetX = e.CentreX() - v.shiftX * unitsPerPixel;
  const double targetY = e.CentreY() - v.shiftY * unitsPerPixel;
  const double lean = distance * std::sin(v.tilt);
  // The camera stays on the Z < 0 side, where the pattern reads unmirrored.
  const float eye[3] = {static_cast<float>(targetX + lean * std::cos(v.tiltDirection)),
                        static_cast<float>(targetY + lean * std::sin(v.tiltDirection)),
                        static_cast<float>(-distance * std::cos(v.tilt))};
  const float target[3] = {static_cast<float>(targetX), static_cast<float>(targetY), 0.0f};
  CameraPose pose = LookAtPose(v.focal, eye, target);
  if (v.roll != 0) {
    const double c = std::cos(v.roll), s = std::sin(v.roll);
    float* r = pose.rotation;
    float* t = pose.translation;
    // Rotation and translation turn by the same angle; otherwise the roll would also move the
    // target off the optical axis.
    for (int j = 0; j < 3; ++j) {
      const double x = r[j], y = r[3 + j];
      r[j] = static_cast<float>(c * x - s * y);
      r[3 + j] = static_cast<float>(s * x + c * y);
    }
    const double x = t[0], y = t[1];
    t[0] = static_cast<float>(c * x - s * y);
    t[1] = static_cast<float>(s * x + c * y);
  }
  return pose;
}

double Wave(double t, double period, double phase) {
  return std::sin(2 * kPi * t / period + phase);
}

double Uniform(std::mt19937& engine, double lo, double hi) {
  // The divisor is 2^32, so the quotient of a 32-bit draw stays below 1.
  return lo + (hi - lo) * (static_cast<double>(engine()) / 4294967296.0);
}

DeskItem Stroke(float x1, float y1, float x2, float y2, float width, uint8_t level) {
  DeskItem item;
  item.shape = DeskShape::kStroke;
  item.points = {{x1, y1}, {x2, y2}};
  item.width = width;
  item.level = level;
  return item;
}

DeskItem Rectangle(float cx, float cy, float hw, float hh, double angle, uint8_t level) {
  const double c = std::cos(angle), s = std::sin(angle);
  DeskItem item;
  item.shape = DeskShape::kPolygon;
  item.level = level;
  // Listed in order round the outline, as a polygon needs.
  const float corners[4][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}};
  for (const auto& p : corners) {
    item.points.push_back({static_cast<float>(cx + c * p[0] - s * p[1]),
                           static_cast<float>(cy + s * p[0] + c * p[1])});
  }
  return item;
}
