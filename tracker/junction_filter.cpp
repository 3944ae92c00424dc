#include "tracker/junction_filter.h"

#include <cmath>

namespace {

// Lines more parallel than this (sine of the angle) do not form a junction.
constexpr double kMinSine = 0.25;

// Distance beyond the segment's ends of the point at parameter t (0 and 1
// at the end points) of a segment of the given length.
double Beyond(double t, double length) {
  return t < 0 ? -t * length : t > 1 ? (t - 1) * length : 0.0;
}

bool Meet(const LineSegment& a, const LineSegment& b, double reach) {
  const double adx = double(a.x2) - a.x1, ady = double(a.y2) - a.y1;
  const double bdx = double(b.x2) - b.x1, bdy = double(b.y2) - b.y1;
  const double la = std::hypot(adx, ady), lb = std::hypot(bdx, bdy);
  const double det = adx * bdy - ady * bdx;
  if (!(la > 0 && lb > 0) || std::fabs(det) < kMinSine * la * lb) return false;
  const double rx = double(b.x1) - a.x1, ry = double(b.y1) - a.y1;
  const double ta = (rx * bdy - ry * bdx) / det;
  const double tb = (rx * ady - ry * adx) / det;
  return Beyond(ta, la) <= reach && Beyond(tb, lb) <= reach;
}

}  // namespace

int KeepJoinedSegments(const LineSegment* in, int n, double reach, LineSegment* out) {
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    bool joined = false;
    for (int j = 0; j < n && !joined; ++j)
      joined = j != i && Meet(in[i], in[j], reach);
    if (joined) out[kept++] = in[i];
  }
  return kept;
}

bool EveryLineMeetsAnother(const LineSegment* lines, int count, double tolerance) {
  for (int i = 0; i < count; ++i) {
    bool joined = false;
    for (int j = 0; j < count && !joined; ++j)
      joined = j != i && Meet(lines[i], lines[j], tolerance);
    if (!joined) return false;
  }
  return true;
}
