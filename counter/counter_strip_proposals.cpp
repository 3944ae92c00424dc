#include "counter/counter_strip_proposals.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace {

// Where the numerals' ink lies in a cell (art pixels): the same rows for
// every digit, and centred across it.
constexpr double kInkTop = 30, kInkBottom = 226;
constexpr double kCellCentre = kStripCellWidth / 2;

struct Mark {
  int count = 0;
  int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
  bool touchesEdge = false;
  double CentreX() const { return (minX + maxX) / 2.0; }
  double CentreY() const { return (minY + maxY) / 2.0; }
  double Height() const { return maxY - minY + 1; }
  double Width() const { return maxX - minX + 1; }
};

// 8-connected dark components of the mask that could be numerals.
std::vector<Mark> NumeralMarks(const std::vector<uint8_t>& light, int w, int h) {
  std::vector<int> labels(light.size(), 0);
  std::vector<Mark> marks;
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (light[start] || labels[start]) continue;
    Mark m;
    stack.push_back(start);
    labels[start] = 1;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % w, y = at / w;
      ++m.count;
      m.minX = std::min(m.minX, x);
      m.maxX = std::max(m.maxX, x);
      m.minY = std::min(m.minY, y);
      m.maxY = std::max(m.maxY, y);
      m.touchesEdge = m.touchesEdge || x == 0 || y == 0 || x == w - 1 || y == h - 1;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const int n = ny * w + nx;
          if (!light[n] && !labels[n]) {
            labels[n] = 1;
            stack.push_back(n);
          }
        }
      }
    }
    // A numeral is taller than wide (a 1 much more so), at least 5 px tall
    // (a strip of 40 px seen at 40°), and ink is a minor part of its box.
    const double height = m.Height(), width = m.Width();
    if (m.touchesEdge || height < 5 || height > 0.5 * h || height < 0.9 * width ||
        height > 10 * width || m.count > 0.8 * height * width) {
      continue;
    }
    marks.push_back(m);
  }
  return marks;
}

// The mark right of `a` that a numeral of the same strip would be, or -1.
int NextNumeral(const std::vector<Mark>& marks, int a) {
  const Mark& m = marks[a];
  int best = -1;
  double bestDistance = 0;
  for (int i = 0; i < static_cast<int>(marks.size()); ++i) {
    const Mark& n = marks[i];
    const double dx = n.CentreX() - m.CentreX(), dy = n.CentreY() - m.CentreY();
    // The pitch is 0.88 numeral heights face on, less when turned, more when
    // tilted; a roll of 15° moves the next numeral up or down by a quarter.
    if (i == a || n.Height() < 0.75 * m.Height() || n.Height() > 1.33 * m.Height() ||
        dx < 0.45 * m.Height() || dx > 1.4 * m.Height() || std::fabs(dy) > 0.35 * m.Height()) {
      continue;
    }
    const double d = std::hypot(dx, dy);
    if (best < 0 || d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

}  // namespace

std::vector<std::array<PlanePoint, 4>> ProposeStrips(const GreyPicture& grey, const PixelRect& area,
                                                     float noise) {
  std::vector<std::array<PlanePoint, 4>> proposals;
  if (area.width < 16 || area.height < 8) return proposals;
  std::vector<uint8_t> light;
  FineLightMask(grey, area, noise, &light);
  const std::vector<Mark> marks = NumeralMarks(light, area.width, area.height);
  const int n = static_cast<int>(marks.size());
  std::vector<int> next(n);
  for (int i = 0; i < n; ++i)
    next[i] = NextNumeral(marks, i);
  std::vector<std::pair<double, std::array<PlanePoint, 4>>> found;
  for (int start = 0; start < n; ++start) {
    std::array<int, 4> row = {start, -1, -1, -1};
    bool complete = true;
    for (int k = 1; k < 4 && complete; ++k) {
      row[k] = next[row[k - 1]];
      complete = row[k] >= 0;
    }
    if (!complete) continue;
    const Mark &first = marks[row[0]], &last = marks[row[3]];
    // Evenly spaced: no gap far from the mean.
    const double pitchX = (last.CentreX() - first.CentreX()) / 3;
    const double pitchY = (last.CentreY() - first.CentreY()) / 3;
    bool even = true;
    for (int k = 0; k < 3; ++k) {
      const double gap = marks[row[k + 1]].CentreX() - marks[row[k]].CentreX();
      even = even && std::fabs(gap - pitchX) < 0.3 * pitchX;
    }
    if (!even) continue;
    // From the outer numerals' ink to the strip's edges: half a pitch out
    // sideways, and the art's margins above and below the ink.
    std::array<PlanePoint, 4> corners;
    const Mark* ends[2] = {&first, &last};
    for (int side = 0; side < 2; ++side) {
      const Mark& m = *ends[side];
      const double sign = side ? 1 : -1;
      const double x = area.x + m.CentreX() + sign * pitchX * kCellCentre / kStripCellWidth;
      const double y = area.y + m.CentreY() + sign * pitchY * kCellCentre / kStripCellWidth;
      const double perArt = m.Height() / (kInkBottom - kInkTop);
      const double up = (kStripHeight / 2) * perArt;
      // Up the strip is across its row, turned with it.
      const double length = std::hypot(pitchX, pitchY);
      const double ux = pitchY / length, uy = -pitchX / length;
      const PlanePoint top = {x + ux * up, y + uy * up}, bottom = {x - ux * up, y - uy * up};
      corners[side ? 1 : 0] = top;
      corners[side ? 2 : 3] = bottom;
    }
    found.push_back({first.Height() + last.Height(), corners});
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = 0; i < found.size() && i < kMaxStripProposals; ++i)
    proposals.push_back(found[i].second);
  return proposals;
}
