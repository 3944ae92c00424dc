#include "counter/counter_strip_finder.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

namespace {

// The light field inside one cell's frame, in strip coordinates.
constexpr double kFieldLeft = 8, kFieldRight = 164, kFieldTop = 8, kFieldBottom = 248;
constexpr double kFieldWidth = kFieldRight - kFieldLeft;

// How a picture is split into light and dark. The coarse setting smooths
// first and calls light only what is near the light end, so that a thin
// frame, blurred, still walls its field in; it needs a clear difference
// between the darkest and lightest values around a pixel (less is no edge,
// and the pixel counts as light). The fine setting keeps single pixels, for
// small strips whose light margins are a pixel or two wide and lose to any
// smoothing; its least contrast follows the picture's noise.
struct MaskSetting {
  bool smooth = true;
  float lightShare = 0.65f;
  float minContrast = 24.0f;
  float valleyDepth = 0;  // grey levels; 0: thin lines are not looked for
};

struct Field {
  std::array<PlanePoint, 4> corners;  // top-left, top-right, bottom-right, bottom-left
  PlanePoint centre;
  double width = 0, height = 0;  // mean of the opposite sides
};

double Cross(PlanePoint o, PlanePoint a, PlanePoint b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

double Distance(PlanePoint a, PlanePoint b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

// How far `p` lies towards corner k (0 top-left, 1 top-right, 2
// bottom-right, 3 bottom-left) along the diagonals, y down.
double DiagonalScore(PlanePoint p, int k) {
  switch (k) {
    case 0:
      return -(p.x + p.y);
    case 1:
      return p.x - p.y;
    case 2:
      return p.x + p.y;
    default:
      return p.y - p.x;
  }
}

double PolygonArea(const std::vector<PlanePoint>& polygon) {
  double twice = 0;
  for (size_t i = 0; i < polygon.size(); ++i) {
    const PlanePoint& a = polygon[i];
    const PlanePoint& b = polygon[(i + 1) % polygon.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::fabs(twice) / 2;
}

// Andrew's monotone chain; counter-clockwise in a y-up sense.
std::vector<PlanePoint> ConvexHull(std::vector<PlanePoint> points) {
  std::sort(points.begin(), points.end(),
            [](PlanePoint a, PlanePoint b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
  if (points.size() < 3) return points;
  std::vector<PlanePoint> hull(2 * points.size());
  size_t k = 0;
  for (size_t i = 0; i < points.size(); ++i) {
    while (k >= 2 && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
      --k;
    hull[k++] = points[i];
  }
  for (size_t i = points.size() - 1, lower = k + 1; i-- > 0;) {
    while (k >= lower && Cross(hull[k - 2], hull[k - 1], points[i]) <= 0)
      --k;
    hull[k++] = points[i];
  }
  hull.resize(k - 1);
  return hull;
}

// Light pixels of `area` (as 1): the (smoothed) value above the setting's
// share of the range from the darkest to the lightest values around it
// (blocks of a 24th of the area across, and their neighbours), or anywhere
// without contrast. The frame and the bars between the fields, darker than
// the fields on both sides, come out dark whatever lies beyond them.
void LightMask(const GreyPicture& grey, const PixelRect& area, const MaskSetting& setting,
               std::vector<uint8_t>* light) {
  const int w = area.width, h = area.height;
  std::vector<float> smooth(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      smooth[static_cast<size_t>(y) * w + x] = grey.at(area.x + x, area.y + y);
  }
  if (setting.smooth) {
    // 3 x 3 box, edges repeated: across, then down.
    std::vector<float> across(smooth.size());
    for (int y = 0; y < h; ++y) {
      const float* row = &smooth[static_cast<size_t>(y) * w];
      for (int x = 0; x < w; ++x)
        across[static_cast<size_t>(y) * w + x] =
            row[std::max(0, x - 1)] + row[x] + row[std::min(w - 1, x + 1)];
    }
    for (int y = 0; y < h; ++y) {
      const float* up = &across[static_cast<size_t>(std::max(0, y - 1)) * w];
      const float* mid = &across[static_cast<size_t>(y) * w];
      const float* down = &across[static_cast<size_t>(std::min(h - 1, y + 1)) * w];
      for (int x = 0; x < w; ++x)
        smooth[static_cast<size_t>(y) * w + x] = (up[x] + mid[x] + down[x]) / 9;
    }
  }
  const int block = std::max(4, std::min(w, h) / 24);
  const int bw = (w + block - 1) / block, bh = (h + block - 1) / block;
  std::vector<float> low(static_cast<size_t>(bw) * bh, 255.0f), high(low.size(), 0.0f);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float v = smooth[static_cast<size_t>(y) * w + x];
      const size_t b = static_cast<size_t>(y / block) * bw + x / block;
      low[b] = std::min(low[b], v);
      high[b] = std::max(high[b], v);
    }
  }
  std::vector<float> threshold(low.size());
  for (int by = 0; by < bh; ++by) {
    for (int bx = 0; bx < bw; ++bx) {
      float lo = 255, hi = 0;
      for (int j = std::max(0, by - 1); j <= std::min(bh - 1, by + 1); ++j) {
        for (int i = std::max(0, bx - 1); i <= std::min(bw - 1, bx + 1); ++i) {
          lo = std::min(lo, low[static_cast<size_t>(j) * bw + i]);
          hi = std::max(hi, high[static_cast<size_t>(j) * bw + i]);
        }
      }
      threshold[static_cast<size_t>(by) * bw + bx] =
          hi - lo < setting.minContrast ? -1 : lo + setting.lightShare * (hi - lo);
    }
  }
  light->assign(static_cast<size_t>(w) * h, 0);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      (*light)[static_cast<size_t>(y) * w + x] =
          smooth[static_cast<size_t>(y) * w + x] >
          threshold[static_cast<size_t>(y / block) * bw + x / block];
    }
  }
  if (setting.valleyDepth <= 0) return;
  // A frame under a pixel wide against a light surround is only a shallow
  // dip, above any threshold: a pixel darker than the mean of its neighbours
  // two away on both sides, across or down, lies on such a line when the
  // pixels along the line do so too (compression's specks do not).
  const auto at = [&](int x, int y) { return smooth[static_cast<size_t>(y) * w + x]; };
  std::vector<uint8_t> valley(light->size(), 0);  // 1 across, 2 down
  for (int y = 2; y < h - 2; ++y) {
    for (int x = 2; x < w - 2; ++x) {
      const size_t b = static_cast<size_t>(y / block) * bw + x / block;
      if (threshold[b] < 0) continue;
      const float depth = std::max(setting.valleyDepth, 0.1f * (high[b] - low[b]));
      const float v = 2 * (at(x, y) + depth);
      valley[static_cast<size_t>(y) * w + x] =
          (v < at(x - 2, y) + at(x + 2, y) ? 1 : 0) | (v < at(x, y - 2) + at(x, y + 2) ? 2 : 0);
    }
  }
  const auto is = [&](int x, int y, uint8_t kind) {
    return x >= 0 && y >= 0 && x < w && y < h && (valley[static_cast<size_t>(y) * w + x] & kind);
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const bool across = is(x, y, 1) &&
                          (is(x - 1, y - 1, 1) || is(x, y - 1, 1) || is(x + 1, y - 1, 1)) &&
                          (is(x - 1, y + 1, 1) || is(x, y + 1, 1) || is(x + 1, y + 1, 1));
      const bool down = is(x, y, 2) &&
                        (is(x - 1, y - 1, 2) || is(x - 1, y, 2) || is(x - 1, y + 1, 2)) &&
                        (is(x + 1, y - 1, 2) || is(x + 1, y, 2) || is(x + 1, y + 1, 2));
      if (across || down) (*light)[static_cast<size_t>(y) * w + x] = 0;
    }
  }
}

struct Component {
  int count = 0;
  int minX = INT_MAX, maxX = INT_MIN, minY = INT_MAX, maxY = INT_MIN;
  bool touchesEdge = false;
};

// 4-connected components of the light pixels; labels from 1.
std::vector<Component> LabelLight(const std::vector<uint8_t>& light, int w, int h,
                                  std::vector<int>* labels) {
  labels->assign(light.size(), 0);
  std::vector<Component> components(1);
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (!light[start] || (*labels)[start]) continue;
    const int label = static_cast<int>(components.size());
    Component c;
    stack.push_back(start);
    (*labels)[start] = label;
    while (!stack.empty()) {
      const int at = stack.back();
      stack.pop_back();
      const int x = at % w, y = at / w;
      ++c.count;
      c.minX = std::min(c.minX, x);
      c.maxX = std::max(c.maxX, x);
      c.minY = std::min(c.minY, y);
      c.maxY = std::max(c.maxY, y);
      c.touchesEdge = c.touchesEdge || x == 0 || y == 0 || x == w - 1 || y == h - 1;
      const int next[4] = {x > 0 ? at - 1 : -1, x < w - 1 ? at + 1 : -1, y > 0 ? at - w : -1,
                           y < h - 1 ? at + w : -1};
      for (int n : next) {
        if (n >= 0 && light[n] && !(*labels)[n]) {
          (*labels)[n] = label;
          stack.push_back(n);
        }
      }
    }
    components.push_back(c);
  }
  return components;
}

// The straight line through `points` (total least squares); false with
// fewer than three.
bool FitLine(const std::vector<PlanePoint>& points, PlanePoint* a, PlanePoint* b) {
  if (points.size() < 3) return false;
  double cx = 0, cy = 0;
  for (const PlanePoint& p : points) {
    cx += p.x;
    cy += p.y;
  }
  cx /= points.size();
  cy /= points.size();
  double sxx = 0, sxy = 0, syy = 0;
  for (const PlanePoint& p : points) {
    sxx += (p.x - cx) * (p.x - cx);
    sxy += (p.x - cx) * (p.y - cy);
    syy += (p.y - cy) * (p.y - cy);
  }
  const double angle = 0.5 * std::atan2(2 * sxy, sxx - syy);
  *a = {cx, cy};
  *b = {cx + std::cos(angle), cy + std::sin(angle)};
  return true;
}

// The field's quadrilateral from the left and right ends of its rows and
// the top and bottom ends of its columns (area coordinates): the largest
// quadrilateral on its convex hull, its sides then fitted to the outline.
bool FitField(const std::vector<std::pair<int, int>>& rows, int top,
              const std::vector<std::pair<int, int>>& columns, int left, int lightCount,
              Field* field) {
  std::vector<PlanePoint> outline, edges;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].first > rows[i].second) continue;
    const double y = top + static_cast<double>(i);
    const double x0 = rows[i].first - 0.5, x1 = rows[i].second + 0.5;
    outline.insert(outline.end(), {{x0, y - 0.5}, {x0, y + 0.5}, {x1, y - 0.5}, {x1, y + 0.5}});
    edges.insert(edges.end(), {{x0, y}, {x1, y}});
  }
  for (size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].first > columns[i].second) continue;
    const double x = left + static_cast<double>(i);
    edges.insert(edges.end(), {{x, columns[i].first - 0.5}, {x, columns[i].second + 0.5}});
  }
  const std::vector<PlanePoint> hull = ConvexHull(outline);
  const int n = static_cast<int>(hull.size());
  if (n < 4) return false;
  // Start from the extremes along the diagonals, then move one corner at a
  // time along the hull while the area grows.
  std::array<int, 4> pick{};
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < n; ++i) {
      if (DiagonalScore(hull[i], k) > DiagonalScore(hull[pick[k]], k)) pick[k] = i;
    }
  }
  for (int k = 0; k < 4; ++k) {
    for (int j = k + 1; j < 4; ++j) {
      if (pick[k] == pick[j]) return false;
    }
  }
  const auto quadArea = [&](const std::array<int, 4>& q) {
    return PolygonArea({hull[q[0]], hull[q[1]], hull[q[2]], hull[q[3]]});
  };
  for (int round = 0; round < 4; ++round) {
    bool moved = false;
    for (int k = 0; k < 4; ++k) {
      // Candidates strictly between the neighbouring corners along the hull.
      const int from = pick[(k + 3) % 4], to = pick[(k + 1) % 4];
      double best = quadArea(pick);
      for (int i = (from + 1) % n; i != to; i = (i + 1) % n) {
        std::array<int, 4> trial = pick;
        trial[k] = i;
        const double a = quadArea(trial);
        if (a > best + 1e-9) {
          best = a;
          pick = trial;
          moved = true;
        }
      }
    }
    if (!moved) break;
  }
  std::array<PlanePoint, 4> corners;
  for (int k = 0; k < 4; ++k)
    corners[k] = hull[pick[k]];
  const double area = PolygonArea({corners.begin(), corners.end()});
  // A field is a solid quadrilateral: its hull barely exceeds the corners,
  // and a good share of it is light (the numeral takes the rest).
  if (area < 0.9 * PolygonArea(hull) || lightCount < 0.35 * area) return false;

  // Each side refitted to the outline points along its middle.
  std::array<std::pair<PlanePoint, PlanePoint>, 4> lines;
  for (int k = 0; k < 4; ++k) {
    const PlanePoint a = corners[k], b = corners[(k + 1) % 4];
    const double length = Distance(a, b);
    if (length < 3) return false;
    std::vector<PlanePoint> near;
    for (const PlanePoint& p : edges) {
      const double t = ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / (length * length);
      const double d = std::fabs(Cross(a, b, p)) / length;
      if (t > 0.12 && t < 0.88 && d <= 1.5) near.push_back(p);
    }
    if (!FitLine(near, &lines[k].first, &lines[k].second)) lines[k] = {a, b};
  }
  for (int k = 0; k < 4; ++k) {
    const auto& before = lines[(k + 3) % 4];
    const auto& after = lines[k];
    PlanePoint at;
    if (CrossingOfLines(before.first, before.second, after.first, after.second, &at) &&
        Distance(at, corners[k]) < 2.5) {
      corners[k] = at;
    }
  }
  // Name the corners: top-left has the least x + y, and so on round.
  std::array<PlanePoint, 4> named;
  std::array<bool, 4> taken{};
  for (int k = 0; k < 4; ++k) {
    int best = -1;
    for (int i = 0; i < 4; ++i) {
      if (!taken[i] && (best < 0 || DiagonalScore(corners[i], k) > DiagonalScore(corners[best], k)))
        best = i;
    }
    taken[best] = true;
    named[k] = corners[best];
  }
  field->corners = named;
  field->centre = {(named[0].x + named[1].x + named[2].x + named[3].x) / 4,
                   (named[0].y + named[1].y + named[2].y + named[3].y) / 4};
  field->width = (Distance(named[0], named[1]) + Distance(named[3], named[2])) / 2;
  field->height = (Distance(named[0], named[3]) + Distance(named[1], named[2])) / 2;
  // A digit's field is taller than wide (156 x 240), also when tilted.
  const double aspect = field->height / field->width;
  return aspect > 0.8 && aspect < 4.0;
}

// The next field to the right of `a` among `fields`, or -1.
int RightNeighbour(const std::vector<Field>& fields, int a) {
  const Field& f = fields[a];
  const PlanePoint leftMid = {(f.corners[0].x + f.corners[3].x) / 2,
                              (f.corners[0].y + f.corners[3].y) / 2};
  const PlanePoint rightMid = {(f.corners[1].x + f.corners[2].x) / 2,
                               (f.corners[1].y + f.corners[2].y) / 2};
  const double pitch = kStripCellWidth / kFieldWidth;
  const PlanePoint expected = {f.centre.x + (rightMid.x - leftMid.x) * pitch,
                               f.centre.y + (rightMid.y - leftMid.y) * pitch};
  int best = -1;
  double bestDistance = 0.3 * f.width;
  for (int i = 0; i < static_cast<int>(fields.size()); ++i) {
    const Field& g = fields[i];
    if (i == a || g.height < 0.7 * f.height || g.height > 1.4 * f.height ||
        g.width < 0.5 * f.width || g.width > 2.0 * f.width) {
      continue;
    }
    const double d = Distance(g.centre, expected);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

// The rows of four fields that one light mask of `area` shows.
void FindWithMask(const GreyPicture& grey, const PixelRect& area, const MaskSetting& setting,
                  std::vector<StripLocation>* found) {
  const int w = area.width, h = area.height;
  std::vector<uint8_t> light;
  LightMask(grey, area, setting, &light);
  std::vector<int> labels;
  const std::vector<Component> components = LabelLight(light, w, h, &labels);

  // Outlines of the components that could be fields.
  std::vector<int> slot(components.size(), -1);
  struct Outline {
    int label;
    std::vector<std::pair<int, int>> rows, columns;
  };
  std::vector<Outline> outlines;
  for (int label = 1; label < static_cast<int>(components.size()); ++label) {
    const Component& c = components[label];
    const int cw = c.maxX - c.minX + 1, ch = c.maxY - c.minY + 1;
    if (c.touchesEdge || c.count < 24 || cw < 4 || ch < 6 ||
        static_cast<double>(cw) * ch > 0.25 * w * h) {
      continue;
    }
    slot[label] = static_cast<int>(outlines.size());
    outlines.push_back({label, std::vector<std::pair<int, int>>(ch, {INT_MAX, INT_MIN}),
                        std::vector<std::pair<int, int>>(cw, {INT_MAX, INT_MIN})});
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int s = slot[labels[static_cast<size_t>(y) * w + x]];
      if (s < 0) continue;
      Outline& o = outlines[s];
      const Component& c = components[o.label];
      auto& row = o.rows[y - c.minY];
      row = {std::min(row.first, x), std::max(row.second, x)};
      auto& column = o.columns[x - c.minX];
      column = {std::min(column.first, y), std::max(column.second, y)};
    }
  }
  std::vector<Field> fields;
  for (const Outline& o : outlines) {
    const Component& c = components[o.label];
    Field field;
    if (FitField(o.rows, c.minY, o.columns, c.minX, c.count, &field)) {
      for (PlanePoint& p : field.corners) {
        p.x += area.x;
        p.y += area.y;
      }
      field.centre.x += area.x;
      field.centre.y += area.y;
      fields.push_back(field);
    }
  }

  // Chains of exactly four neighbours, left to right.
  const int n = static_cast<int>(fields.size());
  std::vector<int> next(n, -1);
  std::vector<bool> hasLeft(n, false);
  for (int i = 0; i < n; ++i) {
    next[i] = RightNeighbour(fields, i);
    if (next[i] >= 0) hasLeft[next[i]] = true;
  }
  for (int start = 0; start < n; ++start) {
    if (hasLeft[start]) continue;
    std::vector<int> chain = {start};
    while (next[chain.back()] >= 0 && chain.size() <= 4)
      chain.push_back(next[chain.back()]);
    if (chain.size() != 4) continue;
    std::vector<PlanePoint> from, to;
    double widths = 0;
    for (int cell = 0; cell < 4; ++cell) {
      const Field& f = fields[chain[cell]];
      const double left = kStripCellWidth * cell + kFieldLeft;
      const double right = kStripCellWidth * cell + kFieldRight;
      from.insert(
          from.end(),
          {{left, kFieldTop}, {right, kFieldTop}, {right, kFieldBottom}, {left, kFieldBottom}});
      to.insert(to.end(), f.corners.begin(), f.corners.end());
      widths += f.width;
    }
    StripLocation strip;
    strip.fieldWidth = widths / 4;
    if (!FitPlaneHomography(from, to, &strip.stripToPicture)) continue;
    // Four fields of one flat strip: the sixteen corners agree with one map.
    double squares = 0;
    bool mapped = true;
    for (size_t i = 0; i < from.size(); ++i) {
      PlanePoint p;
      mapped = mapped && MapPlanePoint(strip.stripToPicture, from[i], &p);
      squares += (p.x - to[i].x) * (p.x - to[i].x) + (p.y - to[i].y) * (p.y - to[i].y);
    }
    if (!mapped || std::sqrt(squares / from.size()) > std::max(1.5, 0.06 * strip.fieldWidth))
      continue;
    const PlanePoint outer[4] = {
        {0, 0}, {kStripWidth, 0}, {kStripWidth, kStripHeight}, {0, kStripHeight}};
    for (int k = 0; k < 4; ++k)
      mapped = mapped && MapPlanePoint(strip.stripToPicture, outer[k], &strip.corners[k]);
    if (mapped) found->push_back(strip);
  }
}

}  // namespace

float EstimateNoise(const GreyPicture& grey, const PixelRect& area) {
  // The 3 x 3 Laplacian of white noise has 20 times its variance; its median
  // absolute value ignores the edges, which are few.
  std::vector<float> laplacian;
  for (int y = std::max(1, area.y); y < std::min(grey.height - 1, area.y + area.height); y += 2) {
    for (int x = std::max(1, area.x); x < std::min(grey.width - 1, area.x + area.width); x += 2) {
      laplacian.push_back(std::fabs(4 * grey.at(x, y) - grey.at(x - 1, y) - grey.at(x + 1, y) -
                                    grey.at(x, y - 1) - grey.at(x, y + 1)));
    }
  }
  if (laplacian.empty()) return 0;
  auto middle = laplacian.begin() + laplacian.size() / 2;
  std::nth_element(laplacian.begin(), middle, laplacian.end());
  return static_cast<float>(1.4826 * *middle / std::sqrt(20.0));
}

void FineLightMask(const GreyPicture& grey, const PixelRect& area, float noise,
                   std::vector<uint8_t>* light) {
  MaskSetting fine;
  fine.smooth = false;
  fine.lightShare = 0.5f;
  fine.minContrast = std::max(8.0f, 6 * noise);
  LightMask(grey, area, fine, light);
}

std::vector<StripLocation> FindCounterStrips(const GreyPicture& grey, const PixelRect& wanted) {
  PixelRect area = wanted;
  area.x = std::max(0, wanted.x);
  area.y = std::max(0, wanted.y);
  area.width = std::min(grey.width, wanted.x + wanted.width) - area.x;
  area.height = std::min(grey.height, wanted.y + wanted.height) - area.y;
  std::vector<StripLocation> found;
  if (area.width < 16 || area.height < 8) return found;
  FindWithMask(grey, area, MaskSetting(), &found);
  if (found.empty()) {
    MaskSetting fine;
    fine.smooth = false;
    fine.lightShare = 0.5f;
    const float noise = EstimateNoise(grey, area);
    fine.minContrast = std::max(8.0f, 6 * noise);
    fine.valleyDepth = std::max(4.0f, 3 * noise);
    FindWithMask(grey, area, fine, &found);
  }
  std::sort(found.begin(), found.end(), [](const StripLocation& a, const StripLocation& b) {
    return a.fieldWidth > b.fieldWidth;
  });
  return found;
}
