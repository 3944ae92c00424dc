#include "counter/counter_strip_align.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/dense_solve.h"

namespace {

constexpr double kSampleStep = kStripCellWidth / kCellSampleWidth;  // art pixels per grid sample
// Corner moves this small end a rough pass and the last one (pixels).
constexpr double kRoughlySettled = 0.1;
constexpr double kSettled = 0.02;
constexpr int kMaxIterations = 12;

double Distance(PlanePoint a, PlanePoint b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

double CellPx(const std::array<PlanePoint, 4>& c) {
  return (Distance(c[0], c[1]) + Distance(c[3], c[2])) / 8;
}

// The structure level nearest `sigma` grid samples.
int LevelFor(double sigma) {
  int best = 0;
  for (int level = 1; level < kStructureBlurLevels; ++level) {
    if (std::fabs(kStructureBlurSigmas[level] - sigma) <
        std::fabs(kStructureBlurSigmas[best] - sigma)) {
      best = level;
    }
  }
  return best;
}

// The map from the strip as the unit square (x across, y down) to the
// picture, kept with its last entry 1 so that its other eight are the
// unknowns: well scaled whatever the strip's size in art pixels.
struct UnitMap {
  double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  bool Map(double s, double t, PlanePoint* p) const {
    const double w = h[6] * s + h[7] * t + h[8];
    if (!(w > 1e-9)) return false;
    p->x = (h[0] * s + h[1] * t + h[2]) / w;
    p->y = (h[3] * s + h[4] * t + h[5]) / w;
    return std::isfinite(p->x) && std::isfinite(p->y);
  }
  bool Corners(std::array<PlanePoint, 4>* c) const {
    return Map(0, 0, &(*c)[0]) && Map(1, 0, &(*c)[1]) && Map(1, 1, &(*c)[2]) && Map(0, 1, &(*c)[3]);
  }
};

bool UnitMapOf(const std::array<PlanePoint, 4>& corners, UnitMap* map) {
  PlaneHomography h;
  if (!FitPlaneHomography({{0, 0}, {1, 0}, {1, 1}, {0, 1}}, {corners.begin(), corners.end()}, &h) ||
      !(std::fabs(h.h[8]) > 1e-12)) {
    return false;
  }
  for (int i = 0; i < 9; ++i)
    map->h[i] = h.h[i] / h.h[8];
  return true;
}

struct Sample {
  double s = 0, t = 0;  // on the unit strip
  float model = 0;      // ink 0, paper 1
  int grid = 0;         // index in its cell's grid
};

// Every `step`-th grid sample of the four cells, cell after cell (each cell
// holds a quarter of them).
std::vector<Sample> StripSamples(const std::vector<float>& structure, int step) {
  std::vector<Sample> samples;
  for (int cell = 0; cell < 4; ++cell) {
    for (int ty = step / 2; ty < kCellSampleHeight; ty += step) {
      for (int tx = step / 2; tx < kCellSampleWidth; tx += step) {
        const int grid = ty * kCellSampleWidth + tx;
        samples.push_back({(kStripCellWidth * cell + (tx + 0.5) * kSampleStep) / kStripWidth,
                           (ty + 0.5) * kSampleStep / kStripHeight, structure[grid], grid});
      }
    }
  }
  return samples;
}

// Correlation of `values` with `model` over [from, to) of the samples.
double Correlation(const std::vector<Sample>& samples, const std::vector<float>& values,
                   const std::vector<float>* model, size_t from, size_t to, double* gain,
                   double* offset) {
  double sm = 0, sv = 0, smm = 0, smv = 0, svv = 0;
  for (size_t i = from; i < to; ++i) {
    const double m = model ? (*model)[samples[i].grid] : samples[i].model, v = values[i];
    sm += m;
    sv += v;
    smm += m * m;
    smv += m * v;
    svv += v * v;
  }
  const double n = static_cast<double>(to - from);
  const double cmm = smm - sm * sm / n, cmv = smv - sm * sv / n, cvv = svv - sv * sv / n;
  if (gain) *gain = cmm > 0 ? cmv / cmm : 0;
  if (offset && gain) *offset = (sv - *gain * sm) / n;
  return cmm > 0 && cvv > 0 ? cmv / std::sqrt(cmm * cvv) : -1;
}

// Each cell's model replaced by what the cell shows: the digit that
// correlates best with it, or, when the light is a mix of it and the
// runner-up (an exposure across a tick), that mix; a model of one digit
// would pull a mixed cell towards it.
void ShowBestDigits(const std::array<std::vector<float>, 10>& digits,
                    const std::vector<float>& values, std::vector<Sample>* samples) {
  const size_t perCell = samples->size() / 4;
  for (size_t from = 0; from < samples->size(); from += perCell) {
    const size_t to = from + perCell;
    int best = 0, second = 1;
    double bestScore = -2, secondScore = -2;
    for (int digit = 0; digit < 10; ++digit) {
      const double score =
          Correlation(*samples, values, &digits[digit], from, to, nullptr, nullptr);
      if (score > bestScore) {
        second = best;
        secondScore = bestScore;
        bestScore = score;
        best = digit;
      } else if (score > secondScore) {
        secondScore = score;
        second = digit;
      }
    }
    // values ~ c + p·best + q·second, least squares on centred sums.
    const std::vector<float>&b = digits[best], &c = digits[second];
    double mb = 0, mc = 0, mv = 0;
    for (size_t i = from; i < to; ++i) {
      mb += b[(*samples)[i].grid];
      mc += c[(*samples)[i].grid];
      mv += values[i];
    }
    mb /= perCell, mc /= perCell, mv /= perCell;
    double bb = 0, bc = 0, cc = 0, bv = 0, cv = 0;
    for (size_t i = from; i < to; ++i) {
      const double x = b[(*samples)[i].grid] - mb, y = c[(*samples)[i].grid] - mc,
                   v = values[i] - mv;
      bb += x * x, bc += x * y, cc += y * y, bv += x * v, cv += y * v;
    }
    const double det = bb * cc - bc * bc;
    double share = 0;  // of the runner-up in the mix
    if (det > 1e-9 * bb * cc) {
      const double p = (bv * cc - cv * bc) / det, q = (cv * bb - bv * bc) / det;
      if (p > 0 && q > 0) share = q / (p + q);
    }
    for (size_t i = from; i < to; ++i) {
      const int grid = (*samples)[i].grid;
      (*samples)[i].model = static_cast<float>((1 - share) * b[grid] + share * c[grid]);
    }
  }
}

// Gauss-Newton on the map's eight entries; gain and offset are taken out of
// each step (variable projection), so the strip moves by what geometry
// alone explains, whatever the screen's brightness and contrast.
bool AlignAtLevel(const GreyPicture& grey, std::vector<Sample> samples,
                  const std::array<std::vector<float>, 10>* digits, double settled, UnitMap* map) {
  std::vector<float> values(samples.size());
  std::vector<PlanePoint> at(samples.size());
  std::array<PlanePoint, 4> before, after;
  if (!map->Corners(&before)) return false;
  const double cell = CellPx(before);
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    for (size_t i = 0; i < samples.size(); ++i) {
      if (!map->Map(samples[i].s, samples[i].t, &at[i]) ||
          !SampleGrey(grey, at[i].x, at[i].y, &values[i])) {
        return false;
      }
    }
    // What each cell shows changes little from one step to the next.
    if (digits && iteration % 3 == 0) ShowBestDigits(*digits, values, &samples);
    double gain = 0, offset = 0;
    Correlation(samples, values, nullptr, 0, samples.size(), &gain, &offset);
    if (gain <= 0) return false;
    double a[kMaxDenseUnknowns][kMaxDenseUnknowns] = {};
    double b[kMaxDenseUnknowns] = {};
    double s1[8] = {}, sm[8] = {};
    double n = 0, m1 = 0, mm = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
      const PlanePoint p = at[i];
      float left, right, up, down;
      if (!SampleGrey(grey, p.x - 1, p.y, &left) || !SampleGrey(grey, p.x + 1, p.y, &right) ||
          !SampleGrey(grey, p.x, p.y - 1, &up) || !SampleGrey(grey, p.x, p.y + 1, &down)) {
        return false;
      }
      const double gx = (right - left) / 2.0, gy = (down - up) / 2.0;
      const double s = samples[i].s, t = samples[i].t;
      const double w = map->h[6] * s + map->h[7] * t + map->h[8];
      const double gp = -(gx * p.x + gy * p.y);
      const double j[8] = {gx * s / w, gx * t / w, gx / w,     gy * s / w,
                           gy * t / w, gy / w,     gp * s / w, gp * t / w};
      const double model = samples[i].model;
      const double r = values[i] - offset - gain * model;
      n += 1;
      m1 += model;
      mm += model * model;
      for (int k = 0; k < 8; ++k) {
        s1[k] += j[k];
        sm[k] += j[k] * model;
        b[k] -= j[k] * r;
        for (int q = 0; q <= k; ++q)
          a[k][q] += j[k] * j[q];
      }
    }
    const double det = n * mm - m1 * m1;
    if (det <= 0) return false;
    for (int k = 0; k < 8; ++k) {
      for (int q = 0; q <= k; ++q) {
        a[k][q] -=
            (mm * s1[k] * s1[q] - m1 * (s1[k] * sm[q] + sm[k] * s1[q]) + n * sm[k] * sm[q]) / det;
        a[q][k] = a[k][q];
      }
    }
    if (!SolveDense(8, a, b)) return false;
    // Far from the strip a step can overshoot: one corner moves at most a
    // quarter of a cell at a time, and the fit is judged by its score.
    UnitMap next = *map;
    for (int k = 0; k < 8; ++k)
      next.h[k] += b[k];
    if (!next.Corners(&after)) return false;
    double largest = 0;
    for (int k = 0; k < 4; ++k)
      largest = std::max(largest, Distance(before[k], after[k]));
    if (!std::isfinite(largest)) return false;
    const double scale = std::min(1.0, 0.25 * cell / std::max(largest, 1e-12));
    for (int k = 0; k < 8; ++k)
      map->h[k] += scale * b[k];
    if (!map->Corners(&after)) return false;
    largest *= scale;
    before = after;
    if (largest < settled) return true;
  }
  return true;
}

}  // namespace

bool AlignStrip(const GreyPicture& grey, const DigitTemplates& templates,
                const std::array<PlanePoint, 4>& corners, StripFit* fit) {
  UnitMap map;
  if (!UnitMapOf(corners, &map)) return false;
  // A camera pixel is about 0.7 px of blur (its footprint, the lens, the
  // resampling). Each cell is compared with the digit (or the mix of two)
  // it looks most like, whose strokes hold the strip far better than the
  // thin frame; passes blurred twice as much pull a rough start in.
  const double pixelSamples = kCellSampleWidth / std::max(1.0, CellPx(corners));
  const int step = std::clamp(static_cast<int>(pixelSamples / 1.5), 1, 4);
  const int coarse = LevelFor(1.4 * pixelSamples), fine = LevelFor(0.7 * pixelSamples);
  std::array<std::vector<float>, 10> coarseDigits, fineDigits;
  for (int digit = 0; digit < 10; ++digit) {
    coarseDigits[digit] = templates.cell[digit][coarse];
    fineDigits[digit] = templates.cell[digit][fine];
  }
  // The mean of the digits helps a start off by a sixth of a cell or more,
  // where single digits are not yet told; when it does not correlate at
  // all, the digits alone go on from the start.
  const UnitMap start = map;
  if (!AlignAtLevel(grey, StripSamples(templates.structure[coarse], step), nullptr, kRoughlySettled,
                    &map)) {
    map = start;
  }
  if (!AlignAtLevel(grey, StripSamples(templates.structure[coarse], step), &coarseDigits,
                    kRoughlySettled, &map) ||
      !AlignAtLevel(grey, StripSamples(templates.structure[fine], step), &fineDigits, kSettled,
                    &map)) {
    return false;
  }
  StripLocation& location = fit->location;
  if (!map.Corners(&location.corners) ||
      !FitPlaneHomography(
          {{0, 0}, {kStripWidth, 0}, {kStripWidth, kStripHeight}, {0, kStripHeight}},
          {location.corners.begin(), location.corners.end()}, &location.stripToPicture)) {
    return false;
  }
  fit->cellPx = CellPx(location.corners);
  location.fieldWidth = fit->cellPx * (kStripCellWidth - 16) / kStripCellWidth;
  std::vector<Sample> samples = StripSamples(templates.structure[fine], 1);
  std::vector<float> values(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    PlanePoint p;
    if (!map.Map(samples[i].s, samples[i].t, &p) || !SampleGrey(grey, p.x, p.y, &values[i]))
      return false;
  }
  ShowBestDigits(fineDigits, values, &samples);
  double gain = 0, offset = 0;
  fit->structureScore =
      static_cast<float>(Correlation(samples, values, nullptr, 0, samples.size(), &gain, &offset));
  return gain > 0;
}
