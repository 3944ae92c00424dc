#include "tools/sync/camera_clock.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "base/median.h"

namespace {

// A neighbour's share of the exposure below this leaves no visible trace.
constexpr double kGhostShare = 0.05;
// The longest exposure a blend is taken to span before its length is known.
constexpr double kMaxExposureMs = 30;
// Withdrawing a reading costs more than a lost frame followed by a repeated
// one (which is what a frame lost just before a doubled one looks like): a
// reading that some camera frame explains is kept.
constexpr double kWithdrawCost = 2.5;
constexpr int kMaxWithdrawnInARow = 3;
// A longer run of withdrawn readings breaks the chain of camera frames.
constexpr double kBreakCost = 10;
// How far off the period may be when it comes from the frames' indices (too
// far for the phase to help), and once fitted to the first seconds.
constexpr double kRoughPeriodError = INFINITY;
constexpr double kWindowPeriodError = 0.003;
// What a trial period pays when its singles cannot all lie in their ticks.
constexpr double kMisfitCost = 1e6;
// How unlikely a lost or repeated frame is, in nats (against a reading's
// squared misfit over two).
constexpr double kEventNats = 3;
// The most camera frames one reading may stand for (a single's tick at
// 120 fps holds three).
constexpr long long kMaxCandidates = 16;
// The most of a neighbour a frame read as one number may hide: a faint
// blend is read as a single rather than risk a wrong share (the reader
// keeps blends about 0.1 from the ends; noise and compression take more).
constexpr double kHiddenShare = 0.25;
// Blends separate the exposure's length from its start when there are this
// many and their shares spread by this much.
constexpr int kMinBlendsForLength = 10;
constexpr double kMinShareSpread = 0.1;
// ... and beyond a steady drift of the phase, their shares vary by this many
// times their noise (in variance).
constexpr double kLengthSignalOverNoise = 4;
// ... and their fit leaves its sd under this (ms, or share of the length).
constexpr double kMaxLengthSdMs = 0.5;
constexpr double kMaxLengthSdShare = 0.15;
// The least length, against the share of frames that blend, taken as the
// exposure's (of e / 20 ms expected when the phases move).
constexpr double kBlendShareBound = 0.25;
// Slack for what the model leaves out (the counter drawn a little late, a
// reader's rounding), in ms.
constexpr double kSlackMs = 0.5;

// A read frame in the fit's terms: where the middle of its exposure lies
// (centre +- half, sd for the least squares), given what is known of the
// exposure's length.
struct Reading {
  int frame = 0;
  bool blend = false;
  long long tick = 0;  // single: its tick; blend: the tick crossed (N + 1)
  double share = 0, shareSd = 0;
  double centreMs = 0, halfMs = 0, sdMs = 0;
};

// What is known of the exposure's length.
struct Exposure {
  bool fitted = false;  // from the blends
  double ms = 0, sdMs = 0;
  double lowMs = 0, highMs = kMaxExposureMs;
  // What successive blends said of the length before any clock (sd 0: none):
  // it keeps the fit from trading the length against the period.
  double priorMs = 0, priorSdMs = 0;
};

void PlaceReadings(const Exposure& e, std::vector<Reading>* readings) {
  for (Reading& r : *readings) {
    const double tickMs = r.tick * kCounterTickMs;
    if (!r.blend) {
      // [start, start + e] within the tick, up to an invisible ghost.
      r.centreMs = tickMs + kCounterTickMs / 2;
      r.halfMs = std::max(1.0, kCounterTickMs / 2 - (0.5 - kGhostShare) * e.lowMs);
      r.sdMs = r.halfMs / std::sqrt(3.0);
      continue;
    }
    // The middle lies e x (share - 1/2) after the tick.
    const double lever = r.share - 0.5;
    if (e.fitted) {
      r.centreMs = tickMs + e.ms * lever;
      r.sdMs = std::hypot(e.ms * r.shareSd, e.sdMs * lever) + kSlackMs;
      r.halfMs = 3 * r.sdMs;
    } else {
      r.centreMs = tickMs + (e.lowMs + e.highMs) / 2 * lever;
      r.halfMs = (e.highMs - e.lowMs) / 2 * std::fabs(lever) + 3 * e.highMs * r.shareSd + kSlackMs;
      r.sdMs = r.halfMs / std::sqrt(3.0);
    }
  }
}

// The period from the frames' indices, which count the unread frames too:
// the median of the slopes between readings L apart, L doubled until they
// span a second. Lost and repeated frames (a few per cent) bias it by their
// share, never by a factor: good enough to count frames between near
// readings.
double RoughPeriod(const std::vector<Reading>& r) {
  const size_t n = r.size();
  if (n < 2) return 0;
  std::vector<double> slopes, spans;
  for (size_t step = 1;; step *= 2) {
    slopes.clear();
    spans.clear();
    for (size_t k = 0; k + step < n; ++k) {
      const double span = r[k + step].centreMs - r[k].centreMs;
      spans.push_back(span);
      slopes.push_back(span / (r[k + step].frame - r[k].frame));
    }
    if (Median(spans) >= 1000 || 2 * step >= n - 1) break;
  }
  return Median(slopes);
}

// A line m(c) = middleMs + c x periodMs through the readings' times, its
// covariance, and the exposure's length when the blends give it.
struct Line {
  bool ok = false;
  double middleMs = 0, periodMs = 0;
  // Covariance of (middle, period): `cov` scaled by the misfit, for what is
  // reported; `formal` from the readings' own windows alone, for where a
  // reading may lie (a misfit must not widen the windows that judge it).
  double cov[2][2] = {{0, 0}, {0, 0}};
  double formal[2][2] = {{0, 0}, {0, 0}};
  double chi2 = 0;  // the readings' misfit in units of their own sd
  Exposure exposure;

  double At(long long c) const { return middleMs + static_cast<double>(c) * periodMs; }
  double Sd(long long c) const { return SdOf(cov, c); }
  double FormalSd(long long c) const { return SdOf(formal, c); }
  static double SdOf(const double (&v)[2][2], long long c) {
    const double x = static_cast<double>(c);
    return std::sqrt(std::max(0.0, v[0][0] + 2 * x * v[0][1] + x * x * v[1][1]));
  }
};

// Solves the n x n system (n <= 3) in place by Gauss-Jordan; false when
// singular. `inverse` receives a^-1.
bool Invert(int n, double a[3][3], double inverse[3][3]) {
  double m[3][6] = {};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j)
      m[i][j] = a[i][j];
    m[i][n + i] = 1;
  }
  for (int col = 0; col < n; ++col) {
    int pivot = col;
    for (int i = col + 1; i < n; ++i)
      if (std::fabs(m[i][col]) > std::fabs(m[pivot][col])) pivot = i;
    if (!(std::fabs(m[pivot][col]) > 1e-300)) return false;
    for (int j = 0; j < 2 * n; ++j)
      std::swap(m[col][j], m[pivot][j]);
    const double p = m[col][col];
    for (int j = 0; j < 2 * n; ++j)
      m[col][j] /= p;
    for (int i = 0; i < n; ++i) {
      if (i == col) continue;
      const double f = m[i][col];
      for (int j = 0; j < 2 * n; ++j)
        m[i][j] -= f * m[col][j];
    }
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      inverse[i][j] = m[i][n + j];
  return true;
}

// The period and the exposure's length from nearby frames that both blend,
// before any clock: g frames apart their middles are g periods apart, so
// the tick crossed moves by g x T - e x (change of share). Frames g apart
// for several g separate the two even where the change of share hardly
// varies (a rate above the counter's). Lost and repeated frames are the
// outliers. False when too few such pairs agree.
bool PeriodFromBlendPairs(const std::vector<Reading>& r, double rough, double* period,
                          Exposure* exposure) {
  struct Pair {
    double frames, shareChange, stepMs, noise;
  };
  std::vector<Pair> pairs;
  for (size_t k = 1; k < r.size(); ++k) {
    const int gap = r[k].frame - r[k - 1].frame;
    if (!r[k].blend || !r[k - 1].blend || gap > 4) continue;
    pairs.push_back({static_cast<double>(gap), r[k].share - r[k - 1].share,
                     (r[k].tick - r[k - 1].tick) * kCounterTickMs,
                     std::max(r[k].shareSd, r[k - 1].shareSd)});
  }
  if (pairs.size() < 2 * static_cast<size_t>(kMinBlendsForLength)) return false;
  double t = rough, e = 0, inverse[3][3] = {};
  int used = 0;
  for (const double limit : {kMaxExposureMs, 10.0, 4.0, 2.0, 2.0, 2.0}) {
    double a[3][3] = {}, b[2] = {};
    used = 0;
    for (const Pair& p : pairs) {
      const double x[2] = {p.frames, -p.shareChange};
      if (std::fabs(p.stepMs - (t * x[0] + e * x[1])) > limit) continue;
      for (int i = 0; i < 2; ++i) {
        b[i] += x[i] * p.stepMs;
        for (int j = 0; j < 2; ++j)
          a[i][j] += x[i] * x[j];
      }
      ++used;
    }
    if (used < 2 * kMinBlendsForLength || !Invert(2, a, inverse)) return false;
    t = inverse[0][0] * b[0] + inverse[0][1] * b[1];
    e = inverse[1][0] * b[0] + inverse[1][1] * b[1];
  }
  if (!(t > 0) || !(e > 0) || used < static_cast<int>(pairs.size()) / 2) return false;
  // A length needs changes of share that are not g times one change per
  // frame (a phase drifting steadily through a tick gives exactly that, and
  // any length then fits with its own period): beyond that one, the changes
  // must vary by more than the shares' noise, or the "length" is the noise's.
  {
    double sgg = 0, sgs = 0;
    for (const Pair& p : pairs) {
      sgg += p.frames * p.frames;
      sgs += p.frames * p.shareChange;
    }
    const double perFrame = sgs / sgg;
    double beyond = 0, noise = 0;
    for (const Pair& p : pairs) {
      const double d = p.shareChange - perFrame * p.frames;
      beyond += d * d;
      noise += 2 * p.noise * p.noise;
    }
    if (beyond < kLengthSignalOverNoise * noise) return false;
  }
  double misfit = 0;
  for (const Pair& p : pairs) {
    const double residual = p.stepMs - (t * p.frames - e * p.shareChange);
    if (std::fabs(residual) <= 2) misfit += residual * residual;
  }
  const double sdE = std::sqrt(misfit / std::max(1, used - 2) * inverse[1][1]) + 0.05;
  if (sdE > std::max(kMaxLengthSdMs, kMaxLengthSdShare * e) || e < 3 * sdE) return false;
  *period = t;
  exposure->fitted = true;
  exposure->ms = e;
  exposure->sdMs = sdE;
  exposure->lowMs = std::max(0.0, e - 3 * sdE);
  exposure->highMs = e + 3 * sdE;
  exposure->priorMs = e;
  exposure->priorSdMs = sdE;
  return true;
}

bool BlendsGiveLength(const std::vector<Reading>& r, const std::vector<long long>& camera) {
  int count = 0;
  double sum = 0, sum2 = 0;
  double sc = 0, scc = 0, ss = 0, scs = 0, noise = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    if (!r[k].blend || camera[k] == kNoCameraFrame) continue;
    ++count;
    sum += r[k].share;
    sum2 += r[k].share * r[k].share;
    const double c = static_cast<double>(camera[k] - camera.front());
    sc += c;
    scc += c * c;
    ss += r[k].share;
    scs += c * r[k].share;
    noise += r[k].shareSd * r[k].shareSd;
  }
  if (count < kMinBlendsForLength) return false;
  const double mean = sum / count;
  if (std::sqrt(std::max(0.0, sum2 / count - mean * mean)) < kMinShareSpread) return false;
  // A phase drifting steadily through a tick moves the share in step with
  // the frame: any length then fits, with its own period. Beyond that
  // straight line, the shares must vary by more than their noise.
  const double det = count * scc - sc * sc;
  if (!(det > 0)) return false;
  const double slope = (count * scs - sc * ss) / det;
  const double intercept = (ss - slope * sc) / count;
  double beyond = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    if (!r[k].blend || camera[k] == kNoCameraFrame) continue;
    const double c = static_cast<double>(camera[k] - camera.front());
    const double d = r[k].share - (intercept + slope * c);
    beyond += d * d;
  }
  return beyond >= kLengthSignalOverNoise * noise;
}

// The singles' spread about a line of period t: the width of the band of
// starting points that puts every single's middle on the line.
double Spread(const std::vector<std::pair<double, double>>& points, double t) {
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& [c, m] : points) {
    const double v = m - c * t;
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return hi - lo;
}

// With singles only, the period that leaves every single's interval the
// most room (the spread's minimum, at a meeting of two singles' lines), and
// the range of periods the intervals allow at all: the truth lies in it.
struct SinglesPeriod {
  bool ok = false;
  double periodMs = 0, middleMs = 0, spreadMs = 0, lowMs = 0, highMs = 0;
};

SinglesPeriod PeriodFromSingles(const std::vector<std::pair<double, double>>& points, double guess,
                                double allowedSpread, bool withRange = true) {
  SinglesPeriod out;
  if (points.size() < 2 || !(guess > 0)) return out;
  double a = guess * 0.98, b = guess * 1.02;
  const double phi = (std::sqrt(5.0) - 1) / 2;
  double x1 = b - phi * (b - a), x2 = a + phi * (b - a);
  double f1 = Spread(points, x1), f2 = Spread(points, x2);
  for (int i = 0; i < 120; ++i) {
    if (f1 <= f2) {
      b = x2;
      x2 = x1;
      f2 = f1;
      x1 = b - phi * (b - a);
      f1 = Spread(points, x1);
    } else {
      a = x1;
      x1 = x2;
      f1 = f2;
      x2 = a + phi * (b - a);
      f2 = Spread(points, x2);
    }
  }
  double t = (a + b) / 2;
  // The minimum sits where two singles' lines meet: take that meeting
  // exactly, so that exact readings give exact times.
  {
    double lo = std::numeric_limits<double>::infinity(), hi = -lo;
    for (const auto& [c, m] : points) {
      lo = std::min(lo, m - c * t);
      hi = std::max(hi, m - c * t);
    }
    const double near = 1e-6 * (1 + std::fabs(hi) + std::fabs(lo));
    std::vector<std::pair<double, double>> ends;
    for (int side = 0; side < 2; ++side) {
      const std::pair<double, double>* first = nullptr;
      const std::pair<double, double>* last = nullptr;
      for (const auto& p : points) {
        const double v = p.second - p.first * t;
        if (std::fabs(v - (side ? hi : lo)) > near) continue;
        if (!first) first = &p;
        last = &p;
      }
      if (first) ends.push_back(*first);
      if (last) ends.push_back(*last);
    }
    double bestSpread = Spread(points, t);
    for (size_t i = 0; i < ends.size(); ++i) {
      for (size_t j = i + 1; j < ends.size(); ++j) {
        if (ends[i].first == ends[j].first) continue;
        const double candidate =
            (ends[j].second - ends[i].second) / (ends[j].first - ends[i].first);
        if (!(candidate > 0)) continue;
        const double s = Spread(points, candidate);
        if (s <= bestSpread) {
          bestSpread = s;
          t = candidate;
        }
      }
    }
  }
  out.spreadMs = Spread(points, t);
  double lo = std::numeric_limits<double>::infinity(), hi = -lo;
  for (const auto& [c, m] : points) {
    lo = std::min(lo, m - c * t);
    hi = std::max(hi, m - c * t);
  }
  out.middleMs = (lo + hi) / 2;
  out.periodMs = t;
  // The allowed range on each side, by bisection on the convex spread.
  const auto edge = [&](double far) {
    double inside = t, outside = far;
    if (Spread(points, outside) <= allowedSpread) return outside;
    for (int i = 0; i < 60; ++i) {
      const double mid = (inside + outside) / 2;
      (Spread(points, mid) <= allowedSpread ? inside : outside) = mid;
    }
    return inside;
  };
  if (out.spreadMs <= allowedSpread && withRange) {
    out.lowMs = edge(t * 0.95);
    out.highMs = edge(t * 1.05);
  } else {
    out.lowMs = out.highMs = t;
  }
  out.ok = true;
  return out;
}

// With the length open, the blends' line moves with it (each blend's middle
// lies e x (share - 1/2) after its tick): every length gives a line, and the
// singles, each within its tick but for what a single may hide, allow only
// some.
// The lengths they allow, within [low, high]; false when none or too few
// readings to tell.
bool LengthsTheSinglesAllow(const std::vector<Reading>& r, const std::vector<long long>& camera,
                            double low, double high, double* allowedLow, double* allowedHigh) {
  const double reference = (low + high) / 2;
  // The blends' line at length 0 and 1 (weights fixed, so the line is affine
  // in the length).
  double line[2][2] = {};
  for (int at = 0; at < 2; ++at) {
    double a[3][3] = {}, b[2] = {};
    int rows = 0;
    for (size_t k = 0; k < r.size(); ++k) {
      if (!r[k].blend || camera[k] == kNoCameraFrame) continue;
      const double x[2] = {1, static_cast<double>(camera[k])};
      const double sd = std::hypot(reference * r[k].shareSd, kSlackMs);
      const double y = r[k].tick * kCounterTickMs + at * (r[k].share - 0.5);
      for (int i = 0; i < 2; ++i) {
        b[i] += x[i] * y / (sd * sd);
        for (int j = 0; j < 2; ++j)
          a[i][j] += x[i] * x[j] / (sd * sd);
      }
      ++rows;
    }
    double inverse[3][3];
    if (rows < 2 || !Invert(2, a, inverse)) return false;
    for (int i = 0; i < 2; ++i)
      line[at][i] = inverse[i][0] * b[0] + inverse[i][1] * b[1];
  }
  double lo = low, hi = high;
  int singles = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    if (r[k].blend || camera[k] == kNoCameraFrame) continue;
    ++singles;
    const double c = static_cast<double>(camera[k]);
    // The middle at length e: m0 + m1 e.
    const double m0 = line[0][0] + c * line[0][1];
    const double m1 = (line[1][0] - line[0][0]) + c * (line[1][1] - line[0][1]);
    const double tick = r[k].tick * kCounterTickMs;
    const double visible = 0.5 - kHiddenShare;
    // Start within the tick: m0 + (m1 - visible) e >= tick - slack; end
    // within it: m0 + (m1 + visible) e <= tick + 20 + slack.
    const auto bound = [&](double slope, double rest, bool atLeast) {
      if (slope == 0) {
        if (atLeast ? rest > 0 : rest < 0) hi = -1;  // none
        return;
      }
      const double e = rest / slope;
      if ((slope > 0) == atLeast) {
        lo = std::max(lo, e);
      } else {
        hi = std::min(hi, e);
      }
    };
    bound(m1 - visible, tick - kSlackMs - m0, true);
    bound(m1 + visible, tick + kCounterTickMs + kSlackMs - m0, false);
  }
  if (singles < 2 || !(lo <= hi)) return false;
  *allowedLow = lo;
  *allowedHigh = hi;
  return true;
}

// Weighted least squares over the readings with a camera frame. Blends, when
// they separate it, also give the exposure's length: the tick crossed lies
// e x (1/2 - share) after the middle. Singles pull towards their tick's
// middle; beside blends only weakly (when the phase drifts slowly through
// the ticks their middles would bend the period), and then, under `around`,
// firmly back into their tick where the line leaves it.
Line SolveLine(const std::vector<Reading>& r, const std::vector<long long>& camera,
               const Exposure& previous, const Line* around) {
  Line line;
  const bool withLength = BlendsGiveLength(r, camera);
  const int n = withLength ? 3 : 2;
  const double guess = previous.fitted ? previous.ms : (previous.lowMs + previous.highMs) / 2;
  int blends = 0;
  for (size_t k = 0; k < r.size(); ++k)
    blends += r[k].blend && camera[k] != kNoCameraFrame;
  const double singleScale = blends >= 2 ? 0.01 : 1;
  double a[3][3] = {}, b[3] = {};
  double chi2 = 0;
  int rows = 0;
  // Rows as (x, y, w), added to the normal equations or to the misfit.
  const auto each = [&](const auto& use) {
    for (size_t k = 0; k < r.size(); ++k) {
      if (camera[k] == kNoCameraFrame) continue;
      const Reading& reading = r[k];
      double x[3] = {1, static_cast<double>(camera[k]), 0};
      if (withLength && reading.blend) {
        x[2] = 0.5 - reading.share;
        const double sd = std::hypot(guess * reading.shareSd, kSlackMs);
        use(x, reading.tick * kCounterTickMs, 1 / (sd * sd));
      } else if (reading.blend) {
        use(x, reading.centreMs, 1 / (reading.sdMs * reading.sdMs));
      } else {
        use(x, reading.centreMs, singleScale / (reading.sdMs * reading.sdMs));
        if (!around || singleScale == 1) continue;
        const double at = around->At(camera[k]);
        if (at < reading.centreMs - reading.halfMs) use(x, reading.centreMs - reading.halfMs, 1);
        if (at > reading.centreMs + reading.halfMs) use(x, reading.centreMs + reading.halfMs, 1);
      }
    }
  };
  each([&](const double* x, double y, double w) {
    for (int i = 0; i < n; ++i) {
      b[i] += w * x[i] * y;
      for (int j = 0; j < n; ++j)
        a[i][j] += w * x[i] * x[j];
    }
    ++rows;
  });
  if (n == 3 && previous.priorSdMs > 0) {
    const double w = 1 / (previous.priorSdMs * previous.priorSdMs);
    a[2][2] += w;
    b[2] += w * previous.priorMs;
  }
  double inverse[3][3];
  if (rows < n || !Invert(n, a, inverse)) return line;
  double p[3] = {};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      p[i] += inverse[i][j] * b[j];
  each([&](const double* x, double y, double w) {
    const double e = y - (p[0] * x[0] + p[1] * x[1] + p[2] * x[2]);
    chi2 += w * e * e;
  });
  const double scale = rows > n ? std::max(1.0, chi2 / (rows - n)) : 1.0;
  if (!(p[1] > 0) || !std::isfinite(p[0])) return line;
  line.ok = true;
  line.chi2 = chi2;
  line.middleMs = p[0];
  line.periodMs = p[1];
  for (int i = 0; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      line.cov[i][j] = inverse[i][j] * scale;
      line.formal[i][j] = inverse[i][j];
    }
  }
  // Blends placed with a length the readings do not give move the line
  // with it, all alike: the range of lengths they allow, taken as uniform,
  // widens the line's covariance by the line's change across it.
  if (n == 2 && !previous.fitted && previous.highMs > previous.lowMs) {
    double change[2] = {};
    for (size_t k = 0; k < r.size(); ++k) {
      if (camera[k] == kNoCameraFrame || !r[k].blend) continue;
      const double x[2] = {1, static_cast<double>(camera[k])};
      const double w = 1 / (r[k].sdMs * r[k].sdMs);
      for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
          change[i] += inverse[i][j] * w * x[j] * (r[k].share - 0.5);
    }
    const double spread = previous.highMs - previous.lowMs;
    const double variance = spread * spread / 12;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        line.cov[i][j] += change[i] * change[j] * variance;
  }
  line.exposure = previous;
  line.exposure.fitted = false;
  const double lengthSd = n == 3 ? std::sqrt(std::max(0.0, inverse[2][2] * scale)) : 0;
  // Blends that all come from one slow sweep of the phase through a tick
  // cannot tell the length from the period: the length is taken only when
  // they pin it.
  // A blend needs an exposure across a tick: with the phases moving, a
  // share e / 20 ms of the frames blend. A length far below what the blends'
  // share says is the fit trading it against the period (phases locked to
  // the counter blend in whole classes, so this bound is kept loose).
  int singles = 0;
  for (size_t k = 0; k < r.size(); ++k)
    singles += !r[k].blend && camera[k] != kNoCameraFrame;
  const double shortest =
      blends > 0 ? kBlendShareBound * kCounterTickMs * blends / (blends + singles) : 0;
  if (withLength && p[2] > shortest &&
      lengthSd <= std::max(kMaxLengthSdMs, kMaxLengthSdShare * p[2])) {
    Exposure& e = line.exposure;
    e.fitted = true;
    e.ms = p[2];
    e.sdMs = lengthSd;
    e.lowMs = std::max(0.0, e.ms - 3 * e.sdMs);
    e.highMs = e.ms + 3 * e.sdMs;
  }
  if (!line.exposure.fitted) line.exposure.lowMs = std::max(line.exposure.lowMs, shortest);
  return line;
}

Line FitLine(const std::vector<Reading>& r, const std::vector<long long>& camera,
             const Exposure& previous) {
  Line line = SolveLine(r, camera, previous, nullptr);
  for (int round = 0; round < 12 && line.ok; ++round) {
    const Line next = SolveLine(r, camera, previous, &line);
    if (!next.ok) break;
    const bool settled = std::fabs(next.periodMs - line.periodMs) < 1e-9 * line.periodMs &&
                         std::fabs(next.middleMs - line.middleMs) < 1e-6;
    line = next;
    if (settled) break;
  }
  // With singles alone, their middles bend the line wherever the phase
  // drifts slowly through the ticks: the line that leaves every single the
  // most room in its tick replaces it, when there is one.
  std::vector<std::pair<double, double>> points;
  double half = kCounterTickMs / 2;
  int blends = 0;
  for (size_t k = 0; k < r.size(); ++k) {
    if (camera[k] == kNoCameraFrame) continue;
    if (r[k].blend) {
      ++blends;
      continue;
    }
    points.push_back({static_cast<double>(camera[k]), r[k].centreMs});
    half = r[k].halfMs;
  }
  if (!line.ok || points.size() < 2) return line;
  const SinglesPeriod s = PeriodFromSingles(points, line.periodMs, 2 * half, blends < 2);
  if (!s.ok || s.spreadMs >= 2 * half) {
    // Singles no line fits: the frames are not placed yet, and a length
    // fitted to blends so placed is not to be trusted.
    Exposure& e = line.exposure;
    if (e.fitted && !(e.priorSdMs > 0)) {
      e.fitted = false;
      e.lowMs = 0;
      e.highMs = kMaxExposureMs;
    }
    return line;
  }
  if (blends < 2) {
    line.periodMs = s.periodMs;
    line.middleMs = s.middleMs;
    // Singles whose phases hardly move leave the period free over the whole
    // range their ticks allow, whatever their number: that range, taken as
    // uniform, about the singles' middle frame.
    const double reach = std::max(s.highMs - s.periodMs, s.periodMs - s.lowMs);
    const double extra = reach * reach / 3 - line.formal[1][1];
    if (extra > 0) {
      double mean = 0;
      for (const auto& point : points)
        mean += point.first / points.size();
      for (double(*v)[2] : {line.cov, line.formal}) {
        v[1][1] += extra;
        v[0][1] -= mean * extra;
        v[1][0] -= mean * extra;
        v[0][0] += mean * mean * extra;
      }
    }
  }
  // The longest exposure that leaves every single within its tick bounds
  // the length; a length from blends beyond it was their collinearity.
  const double longest = (kCounterTickMs - s.spreadMs) / (1 - 2 * kGhostShare);
  Exposure& e = line.exposure;
  if (e.fitted && e.ms - 2 * e.sdMs > longest && !(e.priorSdMs > 0)) {
    e.fitted = false;
    e.lowMs = 0;
    e.highMs = kMaxExposureMs;
  }
  // (A bound under what the blends' share asks for says the frames are not
  // placed yet.)
  if (!e.fitted && longest >= e.lowMs) e.highMs = std::min(e.highMs, longest);
  return line;
}

// The camera frames each reading may be under the line: its window of
// middles, widened by the line's own uncertainty there.
std::pair<long long, long long> Candidates(const Reading& r, const Line& line,
                                           long long nearCamera) {
  const double sd = line.FormalSd(nearCamera);
  const double reach = r.halfMs + 3 * sd + kSlackMs;
  long long lo =
      static_cast<long long>(std::ceil((r.centreMs - reach - line.middleMs) / line.periodMs));
  long long hi =
      static_cast<long long>(std::floor((r.centreMs + reach - line.middleMs) / line.periodMs));
  if (hi - lo + 1 > kMaxCandidates) {
    const long long mid = std::llround((r.centreMs - line.middleMs) / line.periodMs);
    lo = mid - kMaxCandidates / 2;
    hi = lo + kMaxCandidates - 1;
  }
  return {lo, hi};
}

// The cheapest way through the readings: each either withdrawn or given a
// camera frame among its candidates, camera frames never going back, every
// camera frame more (less) between two readings than the recording has
// frames between them costing one lost (repeated) frame.
double Assign(const std::vector<Reading>& r, size_t count, const Line& line,
              std::vector<long long>* camera) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::pair<long long, long long>> cand(count);
  std::vector<size_t> offset(count + 1, 0);
  for (size_t k = 0; k < count; ++k) {
    const long long guess = std::llround((r[k].centreMs - line.middleMs) / line.periodMs);
    cand[k] = Candidates(r[k], line, guess);
    offset[k + 1] =
        offset[k] + static_cast<size_t>(std::max(0LL, cand[k].second - cand[k].first + 1));
  }
  std::vector<double> cost(offset[count], inf);
  std::vector<std::pair<long long, long long>> from(offset[count], {-1, 0});  // reading, camera
  // The cheapest way to have withdrawn every reading since the last kept
  // one (or all so far), for a chain broken by a long run of readings no
  // camera frame explains.
  double run = 0;
  std::pair<long long, long long> runOrigin{-1, 0};
  for (size_t k = 0; k < count; ++k) {
    if (k > 0) {
      run += kWithdrawCost;
      const size_t j = k - 1;
      for (long long c = cand[j].first; c <= cand[j].second; ++c) {
        const double here = cost[offset[j] + (c - cand[j].first)];
        if (here < run) {
          run = here;
          runOrigin = {static_cast<long long>(j), c};
        }
      }
    }
    for (long long c = cand[k].first; c <= cand[k].second; ++c) {
      double best = run + (runOrigin.first >= 0 ? kBreakCost : 0);
      std::pair<long long, long long> origin = runOrigin;
      for (size_t back = 1; back <= static_cast<size_t>(kMaxWithdrawnInARow) + 1 && back <= k;
           ++back) {
        const size_t j = k - back;
        const long long g = r[k].frame - r[j].frame;
        for (long long cp = cand[j].first; cp <= std::min(c, cand[j].second); ++cp) {
          const double before = cost[offset[j] + (cp - cand[j].first)];
          if (before == inf) continue;
          const double total =
              before + static_cast<double>(std::llabs(c - cp - g)) + kWithdrawCost * (back - 1);
          if (total < best) {
            best = total;
            origin = {static_cast<long long>(j), cp};
          }
        }
      }
      cost[offset[k] + (c - cand[k].first)] = best;
      from[offset[k] + (c - cand[k].first)] = origin;
    }
  }
  camera->assign(r.size(), kNoCameraFrame);
  double best = inf;
  long long endK = -1, endC = 0;
  for (size_t k = 0; k < count; ++k) {
    for (long long c = cand[k].first; c <= cand[k].second; ++c) {
      const double total = cost[offset[k] + (c - cand[k].first)] + kWithdrawCost * (count - 1 - k);
      if (total < best) {
        best = total;
        endK = static_cast<long long>(k);
        endC = c;
      }
    }
  }
  while (endK >= 0) {
    (*camera)[endK] = endC;
    const auto origin = from[offset[endK] + (endC - cand[endK].first)];
    endK = origin.first;
    endC = origin.second;
  }
  return best;
}

// First camera frames from the rough period alone, reading by reading: the
// count since the reading before nearest the recording's own that both
// their times and the phase the last second of readings pins allow (a pair
// alone leaves a lost frame between singles open; the phase closes it, as
// far as the period's own error lets it).
std::vector<long long> CountFrames(const std::vector<Reading>& r, size_t count, double period,
                                   double periodError) {
  std::vector<long long> camera(r.size(), kNoCameraFrame);
  if (count == 0) return camera;
  camera[0] = 0;
  size_t first = 0;  // the oldest reading the phase is taken from
  for (size_t k = 1; k < count; ++k) {
    const double span = r[k].centreMs - r[k - 1].centreMs;
    const double reach = r[k].halfMs + r[k - 1].halfMs + 0.03 * std::fabs(span) + kSlackMs;
    const long long lo = std::max(0LL, static_cast<long long>(std::ceil((span - reach) / period)));
    const long long hi = static_cast<long long>(std::floor((span + reach) / period));
    const long long g = r[k].frame - r[k - 1].frame;
    while (r[k].centreMs - r[first].centreMs > 1000 && first + 1 < k)
      ++first;
    // The phase (the middle of camera frame 0) each candidate allows,
    // against the one the recent readings allow, with room for the period's
    // error over their span.
    const auto fits = [&](long long c) {
      if (!(periodError < 1)) return true;
      double low = r[k].centreMs - r[k].halfMs - c * period;
      double high = r[k].centreMs + r[k].halfMs - c * period;
      for (size_t j = first; j < k; ++j) {
        const double slack = kSlackMs + periodError * std::fabs(r[k].centreMs - r[j].centreMs);
        low = std::max(low, r[j].centreMs - r[j].halfMs - camera[j] * period - slack);
        high = std::min(high, r[j].centreMs + r[j].halfMs - camera[j] * period + slack);
      }
      return low <= high;
    };
    long long d = -1;
    for (long long step = 0; lo <= hi && step <= hi - lo && d < 0; ++step) {
      for (long long candidate : {g - step, g + step}) {
        if (candidate < lo || candidate > hi || d >= 0) continue;
        if (fits(camera[k - 1] + candidate)) d = candidate;
      }
    }
    if (d < 0) {
      // Nothing fits the recent phase: start it afresh here.
      d = lo <= hi ? std::clamp(g, lo, hi) : std::max(0LL, std::llround(span / period));
      first = k;
    }
    camera[k] = camera[k - 1] + d;
  }
  return camera;
}

// Whether some line puts the singles kept among the first `count` readings
// strictly inside their ticks (an exposure's interval is half open), all
// but the 2 % furthest from `line` (a lost frame the first count missed).
bool SinglesFit(const std::vector<Reading>& r, size_t count, const std::vector<long long>& camera,
                const Line& line) {
  std::vector<std::pair<double, std::pair<double, double>>> byResidual;
  double half = kCounterTickMs / 2;  // the same for every single
  for (size_t k = 0; k < count; ++k) {
    if (r[k].blend || camera[k] == kNoCameraFrame) continue;
    const double c = static_cast<double>(camera[k]);
    byResidual.push_back({std::fabs(r[k].centreMs - line.At(camera[k])), {c, r[k].centreMs}});
    half = r[k].halfMs;
  }
  if (byResidual.size() < 2) return true;
  std::sort(byResidual.begin(), byResidual.end());
  byResidual.resize(byResidual.size() - byResidual.size() / 50);
  std::vector<std::pair<double, double>> points;
  for (const auto& entry : byResidual)
    points.push_back(entry.second);
  const SinglesPeriod s = PeriodFromSingles(points, line.periodMs, kCounterTickMs, false);
  return s.spreadMs < 2 * half - 1e-6;
}

// How unlikely the readings are under a line and camera frames, in nats:
// blends by their squared misfit over two; singles, each anywhere within
// its window of middles, by the log of the narrowest window that holds
// them all (the longer the exposure they allow, the likelier).
double Misfit(const std::vector<Reading>& r, const std::vector<long long>& camera,
              const Line& line) {
  double nats = 0;
  std::vector<std::pair<double, double>> points;
  for (size_t k = 0; k < r.size(); ++k) {
    if (camera[k] == kNoCameraFrame) continue;
    if (!r[k].blend) {
      points.push_back({static_cast<double>(camera[k]), r[k].centreMs});
      continue;
    }
    const double e = (r[k].centreMs - line.At(camera[k])) / r[k].sdMs;
    nats += e * e / 2;
  }
  if (points.size() >= 2) {
    const SinglesPeriod s = PeriodFromSingles(points, line.periodMs, kCounterTickMs, false);
    nats += static_cast<double>(points.size()) * std::log(std::max(s.spreadMs, kSlackMs));
  }
  return nats;
}

// Unwraps the readings: each the shortest way round the dial from the one
// before, or, with a clock, the turn nearest where the clock puts it.
void Unwrap(const std::vector<FrameObservation>& frames, const Line* line,
            const std::vector<long long>* camera, std::vector<Reading>* readings) {
  long long last = kNoTicks;
  for (size_t k = 0; k < readings->size(); ++k) {
    Reading& r = (*readings)[k];
    const int number = frames[r.frame].number;
    if (line && camera && (*camera)[k] != kNoCameraFrame) {
      // A single's middle lies in its tick, a blend's near the tick after.
      const double predicted = line->At((*camera)[k]) / kCounterTickMs - (r.blend ? 1.0 : 0.5);
      const long long turn = std::llround((predicted - number) / kCounterModulus);
      r.tick = number + turn * kCounterModulus + (r.blend ? 1 : 0);
      last = r.tick - (r.blend ? 1 : 0);
      continue;
    }
    long long tick = number;
    if (last != kNoTicks) {
      long long step = ((number - last) % kCounterModulus + kCounterModulus) % kCounterModulus;
      if (step >= kCounterModulus / 2) step -= kCounterModulus;
      tick = last + step;
    }
    last = tick;
    r.tick = tick + (r.blend ? 1 : 0);
  }
}

// Fits the line to the readings, widening from the first seconds to the
// whole recording so that a small error in the period never slips a frame
// far from where it was fitted.
bool FitReadings(std::vector<Reading>* readings, std::vector<long long>* camera, Line* line) {
  std::vector<Reading>& r = *readings;
  const size_t n = r.size();
  Exposure exposure;
  PlaceReadings(exposure, &r);
  double rough = RoughPeriod(r);
  if (!(rough > 0)) return false;
  double fromBlends = 0;
  Exposure paired;
  if (PeriodFromBlendPairs(r, rough, &fromBlends, &paired) &&
      std::fabs(fromBlends / rough - 1) < 0.05) {
    exposure = paired;
    rough = fromBlends;
    PlaceReadings(exposure, &r);
  }
  size_t window = 1;
  while (window < n && (r[window].centreMs - r[0].centreMs < 2000 || window < 8))
    ++window;
  // The rough period counts the frames of the recording; the camera may have
  // taken more (a recording that passes over frames) or, rarely, fewer. The
  // first seconds are fitted from periods down to 0.7 of it (not as far as
  // 2/3: a 30 fps camera read one frame in three stays apart from 20 fps).
  // The period whose readings need the fewest lost, repeated and withdrawn
  // frames wins, among those whose singles all fit their ticks at all, the
  // nearest to the rough one among equals. (Counting alone would let a
  // camera at 25 fps explain a 30 fps one missing every sixth frame, its
  // readings then sitting exactly on the edges of their ticks.)
  std::vector<double> factors;
  for (int step = 0; step <= 2; ++step)
    factors.push_back(1 + 0.015 * step);
  for (int step = 1; step <= 20; ++step)
    factors.push_back(1 - 0.015 * step);
  std::sort(factors.begin(), factors.end(),
            [](double a, double b) { return std::fabs(a - 1) < std::fabs(b - 1); });
  double bestCost = std::numeric_limits<double>::infinity();
  for (double factor : factors) {
    std::vector<long long> trial = CountFrames(r, window, rough * factor, kRoughPeriodError);
    Line trialLine = FitLine(r, trial, exposure);
    double cost = std::numeric_limits<double>::infinity();
    for (int round = 0; round < 2 && trialLine.ok; ++round) {
      PlaceReadings(trialLine.exposure, &r);
      cost = Assign(r, window, trialLine, &trial);
      trialLine = FitLine(r, trial, trialLine.exposure);
    }
    if (!SinglesFit(r, window, trial, trialLine)) cost += kMisfitCost;
    if (trialLine.ok && cost < bestCost) {
      bestCost = cost;
      *line = trialLine;
    }
  }
  if (!(bestCost < std::numeric_limits<double>::infinity())) return false;
  // Then the whole recording, two ways: widening from the first seconds (a
  // small error in the period never slips a frame far from where it was
  // fitted), and counting from reading to reading (a count over a short gap
  // never slips, whatever the phases do). Each ends on the whole recording;
  // the likelier wins.
  const Line start = *line;
  double bestScore = std::numeric_limits<double>::infinity();
  for (int way = 0; way < 2; ++way) {
    std::vector<long long> trial;
    Line trialLine = start;
    if (way == 0) {
      for (size_t reach = window; reach < n && trialLine.ok;) {
        reach = std::min(n, reach * 2);
        PlaceReadings(trialLine.exposure, &r);
        Assign(r, reach, trialLine, &trial);
        trialLine = FitLine(r, trial, trialLine.exposure);
      }
    } else {
      trial = CountFrames(r, n, start.periodMs, kWindowPeriodError);
      trialLine = FitLine(r, trial, start.exposure);
    }
    double cost = 0;
    for (int round = 0; round < 3 && trialLine.ok; ++round) {
      PlaceReadings(trialLine.exposure, &r);
      cost = Assign(r, n, trialLine, &trial);
      trialLine = FitLine(r, trial, trialLine.exposure);
    }
    if (!trialLine.ok) continue;
    const double score = kEventNats * cost + Misfit(r, trial, trialLine);
    if (score < bestScore) {
      bestScore = score;
      *line = trialLine;
      *camera = trial;
    }
  }
  if (!(bestScore < std::numeric_limits<double>::infinity())) return false;
  PlaceReadings(line->exposure, &r);
  return true;
}

// Which readings' camera frames every cheapest path agrees on, over the
// readings kept (in order).
std::vector<bool> Pinned(const std::vector<Reading>& r, const std::vector<size_t>& kept,
                         const Line& line) {
  const size_t m = kept.size();
  std::vector<bool> pinned(m, true);
  if (m < 2) return pinned;
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<std::pair<long long, long long>> cand(m);
  for (size_t i = 0; i < m; ++i) {
    const Reading& reading = r[kept[i]];
    cand[i] =
        Candidates(reading, line, std::llround((reading.centreMs - line.middleMs) / line.periodMs));
  }
  const auto width = [&](size_t i) {
    return static_cast<size_t>(std::max(0LL, cand[i].second - cand[i].first + 1));
  };
  std::vector<std::vector<double>> fwd(m), bwd(m);
  for (size_t i = 0; i < m; ++i) {
    fwd[i].assign(width(i), i == 0 ? 0 : inf);
    bwd[i].assign(width(i), i + 1 == m ? 0 : inf);
  }
  for (size_t i = 1; i < m; ++i) {
    const long long g = r[kept[i]].frame - r[kept[i - 1]].frame;
    for (size_t x = 0; x < width(i); ++x) {
      const long long c = cand[i].first + static_cast<long long>(x);
      for (size_t y = 0; y < width(i - 1); ++y) {
        const long long cp = cand[i - 1].first + static_cast<long long>(y);
        if (cp > c) break;
        fwd[i][x] =
            std::min(fwd[i][x], fwd[i - 1][y] + static_cast<double>(std::llabs(c - cp - g)));
      }
    }
  }
  for (size_t i = m - 1; i-- > 0;) {
    const long long g = r[kept[i + 1]].frame - r[kept[i]].frame;
    for (size_t x = 0; x < width(i); ++x) {
      const long long c = cand[i].first + static_cast<long long>(x);
      for (size_t y = 0; y < width(i + 1); ++y) {
        const long long cn = cand[i + 1].first + static_cast<long long>(y);
        if (cn < c) continue;
        bwd[i][x] =
            std::min(bwd[i][x], bwd[i + 1][y] + static_cast<double>(std::llabs(cn - c - g)));
      }
    }
  }
  double best = inf;
  for (size_t x = 0; x < width(m - 1); ++x)
    best = std::min(best, fwd[m - 1][x]);
  if (best == inf) return pinned;
  for (size_t i = 0; i < m; ++i) {
    int on = 0;
    for (size_t x = 0; x < width(i); ++x)
      on += fwd[i][x] + bwd[i][x] <= best + 1e-9;
    pinned[i] = on <= 1;
  }
  return pinned;
}

}  // namespace

CameraClock FitCameraClock(const std::vector<FrameObservation>& frames) {
  CameraClock clock;
  const int frameCount = static_cast<int>(frames.size());
  clock.ticks.assign(frames.size(), kNoTicks);
  clock.cameraFrame.assign(frames.size(), kNoCameraFrame);
  clock.exposureMiddleMs.assign(frames.size(), NAN);
  clock.exposureMiddleSdMs.assign(frames.size(), NAN);
  std::vector<Reading> readings;
  for (int i = 0; i < frameCount; ++i) {
    const FrameObservation& f = frames[i];
    if (f.kind == FrameObservation::Kind::kUnread || f.number < 0 || f.number >= kCounterModulus)
      continue;
    Reading r;
    r.frame = i;
    if (f.kind == FrameObservation::Kind::kSingle) {
      ++clock.framesSingle;
    } else if (f.kind == FrameObservation::Kind::kBlend &&
               f.nextNumber == (f.number + 1) % kCounterModulus && f.share >= 0 && f.share <= 1) {
      ++clock.framesBlended;
      r.blend = true;
      r.share = f.share;
      r.shareSd = std::isfinite(f.shareSd) && f.shareSd >= 0 ? f.shareSd : 0.1;
    } else {
      // Two numbers that do not follow each other, or no share: no blend.
      clock.inconsistent.push_back(i);
      continue;
    }
    readings.push_back(r);
  }
  Unwrap(frames, nullptr, nullptr, &readings);
  std::vector<long long> camera;
  Line line;
  if (!FitReadings(&readings, &camera, &line)) return clock;
  // A gap in the readings longer than half the dial (a slow camera, the
  // counter out of view) is unwrapped the wrong way round by the shortest
  // step; the clock knows the turn.
  {
    std::vector<long long> before;
    for (const Reading& r : readings)
      before.push_back(r.tick);
    Unwrap(frames, &line, &camera, &readings);
    bool moved = false;
    for (size_t k = 0; k < readings.size(); ++k)
      moved |= readings[k].tick != before[k];
    if (moved && !FitReadings(&readings, &camera, &line)) return clock;
  }

  // Camera frame 0 is the recording's first frame.
  size_t first = 0;
  while (first < readings.size() && camera[first] == kNoCameraFrame)
    ++first;
  if (first == readings.size()) return clock;
  const long long shift = camera[first] - readings[first].frame;
  for (long long& c : camera)
    if (c != kNoCameraFrame) c -= shift;
  line = FitLine(readings, camera, line.exposure);
  if (!line.ok) return clock;
  // A length the blends leave open: the singles bound it through the line
  // each length gives the blends, tighter than on their own.
  if (!line.exposure.fitted) {
    double low = 0, high = 0;
    if (LengthsTheSinglesAllow(readings, camera, line.exposure.lowMs, line.exposure.highMs, &low,
                               &high) &&
        (low > line.exposure.lowMs || high < line.exposure.highMs)) {
      Exposure bounded = line.exposure;
      bounded.lowMs = low;
      bounded.highMs = high;
      PlaceReadings(bounded, &readings);
      const Line refitted = FitLine(readings, camera, bounded);
      if (refitted.ok) line = refitted;
    }
  }
  PlaceReadings(line.exposure, &readings);

  std::vector<size_t> kept;
  for (size_t k = 0; k < readings.size(); ++k) {
    const Reading& r = readings[k];
    if (camera[k] == kNoCameraFrame) {
      clock.inconsistent.push_back(r.frame);
      std::sort(clock.inconsistent.begin(), clock.inconsistent.end());
    } else {
      kept.push_back(k);
      clock.ticks[r.frame] = r.tick - (r.blend ? 1 : 0);
    }
  }
  bool distinct = false;
  for (size_t k : kept)
    distinct |= readings[k].tick != readings[kept.front()].tick;
  if (!distinct) return clock;

  clock.known = true;
  clock.periodMs = line.periodMs;
  clock.middleMs = line.middleMs;
  clock.periodSdMs = std::sqrt(std::max(0.0, line.cov[1][1]));
  clock.periodError95Ms = 1.96 * clock.periodSdMs;
  const Exposure& e = line.exposure;
  clock.exposureFromBlends = e.fitted;
  if (e.fitted) {
    clock.exposureMs = e.ms;
    clock.exposureSdMs = e.sdMs;
  } else {
    // No length from the blends: the longest exposure that still fits every
    // single in its tick bounds it; nothing bounds it from below.
    std::vector<std::pair<double, double>> points;
    int blends = 0;
    for (size_t k : kept) {
      if (readings[k].blend) {
        ++blends;
      } else {
        points.push_back({static_cast<double>(camera[k]), readings[k].centreMs});
      }
    }
    const SinglesPeriod s = PeriodFromSingles(points, line.periodMs, kCounterTickMs);
    double high = std::min(kMaxExposureMs, line.periodMs);
    if (s.ok && s.spreadMs <= kCounterTickMs + 2 * kSlackMs) {
      high = std::min(high, std::max(0.0, (kCounterTickMs - s.spreadMs) / (1 - 2 * kGhostShare)));
    }
    // Blends place the line by the tick each crossed, as the fit did; only
    // singles alone leave it where every single has the most room (centred
    // in their ticks, which is off by up to half the length when the
    // camera's phase is locked to the counter's).
    if (blends < 2 && s.ok && s.spreadMs <= kCounterTickMs + 2 * kSlackMs) {
      clock.periodMs = s.periodMs;
      clock.middleMs = s.middleMs;
      clock.periodError95Ms =
          std::max({s.periodMs - s.lowMs, s.highMs - s.periodMs, clock.periodError95Ms});
      clock.periodSdMs = clock.periodError95Ms / 1.96;
    }
    // Beside blends, the range the fit kept (the least a blend share asks
    // for, the most the singles allow through the blends' line); else
    // nothing bounds it from below.
    const double low = blends >= 2 ? std::min(line.exposure.lowMs, high) : 0.0;
    if (blends >= 2) high = std::min(high, std::max(low, line.exposure.highMs));
    clock.exposureMs = (low + high) / 2;
    clock.exposureSdMs = (high - low) / std::sqrt(12.0);
  }
  Line final = line;
  final.periodMs = clock.periodMs;
  final.middleMs = clock.middleMs;

  std::vector<double> residuals;
  for (size_t k : kept)
    residuals.push_back(std::fabs(readings[k].centreMs - final.At(camera[k])));
  clock.residualMs = Median(residuals);

  // Lost and repeated frames between successive kept readings.
  const std::vector<bool> pinned = Pinned(readings, kept, final);
  std::vector<bool> repeat(frames.size(), false);
  for (size_t i = 1; i < kept.size(); ++i) {
    const Reading& a = readings[kept[i - 1]];
    const Reading& b = readings[kept[i]];
    const long long d = camera[kept[i]] - camera[kept[i - 1]];
    const long long g = b.frame - a.frame;
    if (d > g) {
      ClockDrop drop;
      drop.missing = static_cast<int>(d - g);
      drop.exact = g == 1 && pinned[i - 1] && pinned[i];
      size_t before = i - 1, after = i;
      while (before > 0 && !pinned[before])
        --before;
      while (after + 1 < kept.size() && !pinned[after])
        ++after;
      drop.afterFrame = drop.exact ? a.frame : readings[kept[before]].frame;
      drop.beforeFrame = drop.exact ? b.frame : readings[kept[after]].frame;
      if (!clock.drops.empty() && clock.drops.back().afterFrame == drop.afterFrame &&
          clock.drops.back().beforeFrame == drop.beforeFrame) {
        clock.drops.back().missing += drop.missing;
      } else {
        clock.drops.push_back(drop);
      }
      clock.droppedFrames += drop.missing;
    } else if (d < g) {
      // The repeated pictures among the frames after a up to b: those that
      // changed least when that is known, else the last ones.
      std::vector<int> between;
      bool changeKnown = true;
      for (int f = a.frame + 1; f <= b.frame; ++f) {
        between.push_back(f);
        changeKnown &= std::isfinite(frames[f].pictureChange);
      }
      if (changeKnown) {
        std::stable_sort(between.begin(), between.end(), [&](int x, int y) {
          return frames[x].pictureChange < frames[y].pictureChange;
        });
      } else {
        std::reverse(between.begin(), between.end());
      }
      for (long long k = 0; k < g - d; ++k)
        repeat[between[k]] = true;
    }
  }
  for (int f = 0; f < frameCount; ++f)
    if (repeat[f]) clock.repeats.push_back(f);

  // Every frame's camera frame: the readings' own, and between them one on
  // from the frame before unless a repeat. Frames lost among unread ones are
  // spread over them, and those frames' times are uncertain by that much.
  std::vector<double> placementSd(frames.size(), 0);
  if (!kept.empty()) {
    const size_t firstKept = kept.front();
    for (int f = 0; f < readings[firstKept].frame; ++f)
      clock.cameraFrame[f] = camera[firstKept] - (readings[firstKept].frame - f);
    for (size_t i = 0; i < kept.size(); ++i) {
      const Reading& a = readings[kept[i]];
      clock.cameraFrame[a.frame] = camera[kept[i]];
      const bool last = i + 1 == kept.size();
      const int end = last ? frameCount : readings[kept[i + 1]].frame;
      const long long d = last ? 0 : camera[kept[i + 1]] - camera[kept[i]];
      const long long g = end - a.frame;
      for (int f = a.frame + 1; f < end; ++f) {
        if (!last && d > g) {
          clock.cameraFrame[f] = camera[kept[i]] + std::llround(static_cast<double>(f - a.frame) *
                                                                d / static_cast<double>(g));
          placementSd[f] = static_cast<double>(d - g) * clock.periodMs / 2;
          continue;
        }
        const long long previous = clock.cameraFrame[f - 1];
        const long long limit = last ? std::numeric_limits<long long>::max() : camera[kept[i + 1]];
        clock.cameraFrame[f] = std::min(limit, previous + (repeat[f] ? 0 : 1));
      }
    }
  }
  for (int f = 0; f < frameCount; ++f) {
    const long long c = clock.cameraFrame[f];
    if (c == kNoCameraFrame) continue;
    clock.exposureMiddleMs[f] = final.At(c);
    // An exposure's length the blends did not give leaves its middle
    // uncertain by half of it.
    const double lengthSd = clock.exposureFromBlends ? 0 : clock.exposureSdMs / 2;
    clock.exposureMiddleSdMs[f] = std::sqrt(final.Sd(c) * final.Sd(c) + lengthSd * lengthSd +
                                            placementSd[f] * placementSd[f]);
  }
  return clock;
}
