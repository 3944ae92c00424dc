#include "counter/digit_art.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct Point {
  double x = 0;
  double y = 0;
};

// A stroke's centre line, drawn kDigitStrokeWidth wide with round ends and
// joins (every point within half a stroke of the line is ink).
using Polyline = std::vector<Point>;
using Glyph = std::vector<Polyline>;

// Picture pixels, y down. The numerals' centre lines fill this box; their
// strokes reach half a stroke beyond it, leaving a wide light margin inside
// the frame so that the cell stays one blob of light around the numeral.
constexpr double kLeft = 42;
constexpr double kRight = 130;
constexpr double kTop = 46;
constexpr double kBottom = 210;
constexpr double kMiddleX = (kLeft + kRight) / 2;
constexpr double kMiddleY = (kTop + kBottom) / 2;
constexpr double kHalfStroke = kDigitStrokeWidth / 2.0;

constexpr double kPi = 3.14159265358979323846;

// A superellipse |x/rx|^e + |y/ry|^e = 1: e = 2 is an ellipse, a little more
// gives the fuller, squarer bowls that keep counters open at this weight.
struct Oval {
  double cx, cy, rx, ry;
  double exponent = 2.5;
};

double SignedPower(double value, double power) {
  return std::copysign(std::pow(std::fabs(value), power), value);
}

// The point at `degrees`, counted anticlockwise from the right as on paper.
Point OnOval(const Oval& oval, double degrees) {
  const double angle = degrees * kPi / 180;
  const double power = 2 / oval.exponent;
  return {oval.cx + oval.rx * SignedPower(std::cos(angle), power),
          oval.cy - oval.ry * SignedPower(std::sin(angle), power)};
}

// Appends the arc from `fromDegrees` to `toDegrees` (either direction), both
// ends included, in steps of at most 2 degrees: far finer than a pixel here.
void AppendArc(Polyline* line, const Oval& oval, double fromDegrees, double toDegrees) {
  const int steps =
      std::max(1, static_cast<int>(std::ceil(std::fabs(toDegrees - fromDegrees) / 2)));
  for (int i = 0; i <= steps; ++i)
    line->push_back(OnOval(oval, fromDegrees + (toDegrees - fromDegrees) * i / steps));
}

Polyline Arc(const Oval& oval, double fromDegrees, double toDegrees) {
  Polyline line;
  AppendArc(&line, oval, fromDegrees, toDegrees);
  return line;
}

// The angle in [low, high] where the line from `from` touches the oval, found
// by bisection on the side the oval's tangent passes `from`.
double TangentAngle(const Oval& oval, Point from, double low, double high) {
  const auto side = [&](double degrees) {
    const Point p = OnOval(oval, degrees);
    const Point ahead = OnOval(oval, degrees + 0.01);
    const Point behind = OnOval(oval, degrees - 0.01);
    return (p.x - from.x) * (ahead.y - behind.y) - (p.y - from.y) * (ahead.x - behind.x);
  };
  const bool lowSide = side(low) > 0;
  for (int i = 0; i < 60; ++i) {
    const double mid = (low + high) / 2;
    if ((side(mid) > 0) == lowSide) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return (low + high) / 2;
}

// Point reflection through the middle of the numerals' box: 9 is 6 turned over.
Glyph TurnedOver(Glyph glyph) {
  for (Polyline& line : glyph) {
    for (Point& p : line)
      p = {2 * kMiddleX - p.x, 2 * kMiddleY - p.y};
  }
  return glyph;
}

// The shapes are chosen to stay apart when blurred or shrunk: an elliptic 0
// (no slash or dot to fill in) beside a squarer 8 with a small upper loop, a
// 1 with flag and base so it is never a bar, a flat-topped 3 open on the left
// (not an 8) whose bowl is smaller than the 5's, an open 4, a 6 and 9 whose
// loop hangs from a straight diagonal (not a 0 or 8 with a gap) and a 7
// without crossbar.
Glyph DigitGlyph(int digit) {
  constexpr double w = kRight - kLeft;
  constexpr double h = kBottom - kTop;
  switch (digit) {
    case 0:
      return {Arc({kMiddleX, kMiddleY, w / 2, h / 2, 2.2}, 0, 360)};
    case 1: {
      const double stem = kMiddleX + 0.02 * w;
      return {{{stem - 0.44 * w, kTop + 0.22 * h}, {stem, kTop}, {stem, kBottom}},
              {{stem - 0.42 * w, kBottom}, {stem + 0.42 * w, kBottom}}};
    }
    case 2: {
      const Oval bowl{kMiddleX, kTop + 0.28 * h, w / 2, 0.28 * h};
      const Point corner{kLeft, kBottom};
      Polyline line = Arc(bowl, 155, TangentAngle(bowl, corner, -80, 10));
      line.push_back(corner);
      line.push_back({kRight + 2, kBottom});
      return {line};
    }
    case 3: {
      const Oval bowl{kMiddleX, kBottom - 0.27 * h, w / 2 + 2, 0.27 * h};
      Polyline line{{kLeft + 2, kTop}, {kRight - 4, kTop}};
      AppendArc(&line, bowl, 125, -145);
      return {line};
    }
    case 4: {
      const double bar = kBottom - 0.3 * h;
      const double stem = kRight - 0.2 * w;
      return {{{kLeft + 0.2 * w, kTop}, {kLeft, bar}, {kRight + 2, bar}},
              {{stem, kTop}, {stem, kBottom}}};
    }
    case 5: {
      const Oval bowl{kMiddleX, kBottom - 0.33 * h, w / 2 + 2, 0.33 * h};
      const Point shoulder = OnOval(bowl, 150);
      Polyline line{{kRight, kTop}, {shoulder.x, kTop}};
      AppendArc(&line, bowl, 150, -145);
      return {line};
    }
    case 6: {
      const Oval loop{kMiddleX, kBottom - 0.3 * h, w / 2, 0.3 * h};
      const Point top{kRight - 0.1 * w, kTop};
      return {Arc(loop, 0, 360), {top, OnOval(loop, TangentAngle(loop, top, 100, 220))}};
    }
    case 7:
      return {{{kLeft, kTop}, {kRight, kTop}, {kLeft + 0.25 * w, kBottom}}};
    case 8: {
      const double waist = kTop + 0.46 * h;
      return {Arc({kMiddleX, (kTop + waist) / 2, 0.38 * w, (waist - kTop) / 2}, 0, 360),
              Arc({kMiddleX, (waist + kBottom) / 2, w / 2, (kBottom - waist) / 2}, 0, 360)};
    }
    case 9:
      return TurnedOver(DigitGlyph(6));
    default:
      return {};
  }
}

struct Segment {
  Point a, b;
  double minX, maxX, minY, maxY;  // bounding box grown by half a stroke and a pixel
};

std::vector<Segment> Segments(const Glyph& glyph) {
  constexpr double kReach = kHalfStroke + 1;
  std::vector<Segment> segments;
  const auto add = [&](Point a, Point b) {
    segments.push_back({a, b, std::min(a.x, b.x) - kReach, std::max(a.x, b.x) + kReach,
                        std::min(a.y, b.y) - kReach, std::max(a.y, b.y) + kReach});
  };
  for (const Polyline& line : glyph) {
    if (line.size() == 1) add(line[0], line[0]);  // a dot
    for (size_t i = 1; i < line.size(); ++i)
      add(line[i - 1], line[i]);
  }
  return segments;
}

double SquaredDistance(Point p, const Segment& s) {
  const double dx = s.b.x - s.a.x;
  const double dy = s.b.y - s.a.y;
  const double length2 = dx * dx + dy * dy;
  double t = length2 > 0 ? ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / length2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  const double ex = p.x - (s.a.x + t * dx);
  const double ey = p.y - (s.a.y + t * dy);
  return ex * ex + ey * ey;
}

// Ink coverage of pixel (x, y) in 1/256ths. Pixels whose centre is well
// inside or outside a stroke are decided at once; the ones on an edge are
// counted on a 16 x 16 grid of samples against the strokes near them.
int Coverage(const std::vector<Segment>& segments, int x, int y,
             std::vector<const Segment*>* near) {
  constexpr int kGrid = 16;
  constexpr double kHalfDiagonal = 0.7072;
  const Point centre{x + 0.5, y + 0.5};
  near->clear();
  double nearest = 1e30;
  for (const Segment& s : segments) {
    if (centre.x < s.minX || centre.x > s.maxX || centre.y < s.minY || centre.y > s.maxY) continue;
    const double d = std::sqrt(SquaredDistance(centre, s));
    nearest = std::min(nearest, d);
    if (d < kHalfStroke + kHalfDiagonal) near->push_back(&s);
  }
  if (nearest <= kHalfStroke - kHalfDiagonal) return kGrid * kGrid;
  if (near->empty()) return 0;
  int count = 0;
  for (int j = 0; j < kGrid; ++j) {
    for (int i = 0; i < kGrid; ++i) {
      const Point sample{x + (i + 0.5) / kGrid, y + (j + 0.5) / kGrid};
      for (const Segment* s : *near) {
        if (SquaredDistance(sample, *s) <= kHalfStroke * kHalfStroke) {
          ++count;
          break;
        }
      }
    }
  }
  return count;
}

}  // namespace

void RenderDigitPicture(int digit, uint8_t* rgbTopRowFirst) {
  const std::vector<Segment> segments = Segments(DigitGlyph(digit));
  std::vector<const Segment*> near;
  uint8_t* out = rgbTopRowFirst;
  for (int y = 0; y < kDigitPictureHeight; ++y) {
    for (int x = 0; x < kDigitPictureWidth; ++x) {
      const bool frame = x < kDigitFrameWidth || y < kDigitFrameWidth ||
                         x >= kDigitPictureWidth - kDigitFrameWidth ||
                         y >= kDigitPictureHeight - kDigitFrameWidth;
      const int ink = frame ? 256 : Coverage(segments, x, y, &near);
      const uint8_t grey =
          static_cast<uint8_t>((kDigitPaper * (256 - ink) + kDigitInk * ink + 128) / 256);
      *out++ = grey;
      *out++ = grey;
      *out++ = grey;
    }
  }
}
