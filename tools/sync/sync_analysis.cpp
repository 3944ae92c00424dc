#include "tools/sync/sync_analysis.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const size_t middle = values.size() / 2;
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  double m = values[middle];
  if (values.size() % 2 == 0) {
    m = (m + *std::max_element(values.begin(), values.begin() + middle)) / 2;
  }
  return m;
}

// The value below which `share` of the sorted values lie (linear between
// neighbours).
double Percentile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0;
  const double at = share * (sorted.size() - 1);
  const size_t below = static_cast<size_t>(at);
  const size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (at - below) * (sorted[above] - sorted[below]);
}

// Counter time against frame index: the slope is the median of the slopes
// between points half the run apart, the intercept the median residual; then
// least squares over the points within three spreads (at least 30 ms, the
// counter's own step and a half) of that line.
void FitRate(const std::vector<int>& frames, const std::vector<double>& ms, SideAnalysis* side) {
  const size_t n = frames.size();
  if (n < 2) return;
  const size_t half = std::max<size_t>(1, n / 2);
  std::vector<double> slopes;
  for (size_t i = 0; i + half < n; ++i)
    slopes.push_back((ms[i + half] - ms[i]) / (frames[i + half] - frames[i]));
  double slope = Median(slopes);
  std::vector<double> residuals(n);
  for (size_t i = 0; i < n; ++i)
    residuals[i] = ms[i] - slope * frames[i];
  double intercept = Median(residuals);
  for (size_t i = 0; i < n; ++i)
    residuals[i] = std::fabs(ms[i] - slope * frames[i] - intercept);
  const double spread = 1.4826 * Median(residuals);
  const double limit = std::max(30.0, 3 * spread);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int count = 0;
  for (size_t i = 0; i < n; ++i) {
    if (residuals[i] > limit) continue;
    sx += frames[i];
    sy += ms[i];
    sxx += static_cast<double>(frames[i]) * frames[i];
    sxy += frames[i] * ms[i];
    ++count;
  }
  const double det = count * sxx - sx * sx;
  if (count >= 2 && det > 0) {
    slope = (count * sxy - sx * sy) / det;
    intercept = (sy - slope * sx) / count;
  }
  for (size_t i = 0; i < n; ++i)
    residuals[i] = std::fabs(ms[i] - slope * frames[i] - intercept);
  if (slope <= 0) return;
  side->rateKnown = true;
  side->msPerFrame = slope;
  side->interceptMs = intercept;
  side->framesPerSecond = 1000 / slope;
  side->fitSpreadMs = Median(residuals);
}

// The camera's period from the exposures of its distinct frames, as the
// period whose comb of frame times fits them best: the times are whole
// periods apart, whatever frames went missing between them, while the
// counter's 20 ms step only blurs each one. The comb's strength
// |sum exp(2 pi i t f)| is searched between just under the recording's own
// rate (a camera cannot be slower than what reached the file) and 49 frames a
// second: at 50 every counter reading fits a comb of the counter's own step.
// The first few seconds give the period roughly; then every time is given
// its frame number and the line is fitted by least squares, twice.
bool FitComb(const std::vector<double>& ms, std::vector<long long>* numbers, double* period,
             double* intercept) {
  const size_t n = ms.size();
  constexpr double kMinSpanMs = 2000;
  constexpr double kTopRate = 49;
  if (n < 20 || ms.back() - ms.front() < kMinSpanMs) return false;
  const double recordedRate = (n - 1) * 1000.0 / (ms.back() - ms.front());
  const double lowest = 0.95 * recordedRate;
  if (lowest >= kTopRate) return false;
  // Rough search on the first 10 s.
  size_t head = 1;
  while (head < n && ms[head] - ms.front() < 10000)
    ++head;
  const double headSpan = (ms[head - 1] - ms.front()) / 1000;
  const double step = 0.05 / headSpan;  // a twentieth of the comb's width
  double bestRate = 0, bestStrength = -1;
  for (double rate = lowest; rate <= kTopRate; rate += step) {
    double re = 0, im = 0;
    for (size_t k = 0; k < head; ++k) {
      const double phase = 2 * M_PI * (ms[k] - ms.front()) * rate / 1000;
      re += std::cos(phase);
      im += std::sin(phase);
    }
    const double strength = re * re + im * im;
    if (strength > bestStrength) {
      bestStrength = strength;
      bestRate = rate;
    }
  }
  double t = 1000 / bestRate;
  double a = ms.front();
  numbers->assign(n, 0);
  // Frame numbers by the current line, then the line by least squares over
  // the times it explains within a counter step; widening from the first
  // seconds to the whole run keeps a small error in the period from
  // slipping a frame number far from the start.
  for (size_t reach = head;; reach = std::min(n, reach * 2)) {
    for (int round = 0; round < 2; ++round) {
      double sx = 0, sy = 0, sxx = 0, sxy = 0;
      int count = 0;
      for (size_t k = 0; k < reach; ++k) {
        (*numbers)[k] = std::llround((ms[k] - a) / t);
        if (std::fabs(ms[k] - a - (*numbers)[k] * t) > kCounterTickMs) continue;
        const double x = static_cast<double>((*numbers)[k]);
        sx += x;
        sy += ms[k];
        sxx += x * x;
        sxy += x * ms[k];
        ++count;
      }
      const double det = count * sxx - sx * sx;
      if (count < 10 || !(det > 0)) return false;
      t = (count * sxy - sx * sy) / det;
      a = (sy - t * sx) / count;
      if (!(t > 0)) return false;
    }
    if (reach == n) break;
  }
  for (size_t k = 0; k < n; ++k)
    (*numbers)[k] = std::llround((ms[k] - a) / t);
  *period = t;
  *intercept = a;
  return true;
}

}  // namespace

SideAnalysis AnalyseSide(const std::vector<int>& numbers) {
  SideAnalysis side;
  side.frames = static_cast<int>(numbers.size());
  side.ticks.assign(numbers.size(), kNoTicks);
  int previousFrame = -1;
  for (int i = 0; i < side.frames; ++i) {
    const int number = numbers[i];
    if (number < 0 || number >= kCounterModulus) continue;
    ++side.framesRead;
    if (previousFrame < 0) {
      side.ticks[i] = number;
    } else {
      // The step from the last reading, taken as the shortest way round the
      // dial: a step back is told from a wrap by being under half a turn.
      const long long last = side.ticks[previousFrame];
      long long step = ((number - last) % kCounterModulus + kCounterModulus) % kCounterModulus;
      if (step >= kCounterModulus / 2) step -= kCounterModulus;
      side.ticks[i] = last + step;
      if (previousFrame == i - 1 && step == 0) side.duplicates.push_back(i);
    }
    if (previousFrame < 0 || side.ticks[i] != side.ticks[previousFrame])
      side.distinctFrames.push_back(i);
    previousFrame = i;
  }
  side.frameMs.assign(side.frames, NAN);
  for (int i = 0; i < side.frames; ++i)
    if (side.ticks[i] != kNoTicks) side.frameMs[i] = side.ticks[i] * kCounterTickMs;
  // The camera's frame count at each reading: the recording's index less the
  // repeats so far, plus the frames lost so far (found on a first fit).
  std::vector<double> ms;
  for (int frame : side.distinctFrames)
    ms.push_back(side.ticks[frame] * kCounterTickMs);
  std::vector<int> cameraFrames = side.distinctFrames;
  for (int round = 0; round < 2; ++round) {
    size_t repeat = 0, gap = 0;
    int shift = 0;
    for (size_t k = 0; k < cameraFrames.size(); ++k) {
      const int frame = side.distinctFrames[k];
      while (repeat < side.duplicates.size() && side.duplicates[repeat] < frame) {
        --shift;
        ++repeat;
      }
      while (gap < side.drops.size() && side.drops[gap].afterFrame < frame)
        shift += side.drops[gap++].missing;
      cameraFrames[k] = frame + shift;
    }
    side.rateKnown = false;
    FitRate(cameraFrames, ms, &side);
    if (!side.rateKnown) return side;
    // A gap in counter time longer than the frames between two readings
    // account for, by more than half a frame and one counter step.
    side.drops.clear();
    side.droppedFrames = 0;
    const double period = side.msPerFrame;
    const double slack = std::max(period / 2, kCounterTickMs);
    for (size_t k = 1; k < side.distinctFrames.size(); ++k) {
      const int a = side.distinctFrames[k - 1], b = side.distinctFrames[k];
      const auto& d = side.duplicates;
      const long repeats =
          std::upper_bound(d.begin(), d.end(), b) - std::upper_bound(d.begin(), d.end(), a);
      const double excess =
          (side.ticks[b] - side.ticks[a]) * kCounterTickMs - (b - a - repeats) * period;
      if (excess > slack) {
        const int missing = std::max(1, static_cast<int>(std::lround(excess / period)));
        side.drops.push_back({b - 1, missing});
        side.droppedFrames += missing;
      }
    }
  }
  // Over a few seconds the comb gives the period, every frame's number on the
  // camera's clock (so the frames lost between readings), and exposure times
  // finer than the counter's step.
  std::vector<long long> cameraNumbers;
  double period = 0, intercept = 0;
  // A reading stands for the 20 ms after the counter drew it: its middle.
  std::vector<double> middles;
  for (double m : ms)
    middles.push_back(m + kCounterTickMs / 2);
  if (FitComb(middles, &cameraNumbers, &period, &intercept)) {
    const long long first = side.distinctFrames.front() - cameraNumbers.front();
    side.msPerFrame = period;
    side.framesPerSecond = 1000 / period;
    side.interceptMs = intercept - first * period;
    side.drops.clear();
    side.droppedFrames = 0;
    std::vector<double> residuals;
    for (size_t k = 0; k < cameraNumbers.size(); ++k) {
      residuals.push_back(std::fabs(middles[k] - intercept - cameraNumbers[k] * period));
      if (k == 0) continue;
      // Unread frames of the recording between the two readings were camera
      // frames too, just not read.
      int unread = 0;
      for (int i = side.distinctFrames[k - 1] + 1; i < side.distinctFrames[k]; ++i)
        unread += side.ticks[i] == kNoTicks;
      const long long missing = cameraNumbers[k] - cameraNumbers[k - 1] - 1 - unread;
      if (missing > 0) {
        side.drops.push_back({side.distinctFrames[k] - 1, static_cast<int>(missing)});
        side.droppedFrames += static_cast<int>(missing);
      } else if (missing < 0 && unread == 0 && !side.drops.empty()) {
        // A frame exposed late by more than half a period took the next
        // frame's number, and the gap before it one frame too many: the
        // two cancel. (With unread frames between, the shortfall is a
        // repeated picture that could not be read.)
        DroppedGap& last = side.drops.back();
        const int back = static_cast<int>(std::min<long long>(-missing, last.missing));
        last.missing -= back;
        side.droppedFrames -= back;
        if (last.missing == 0) side.drops.pop_back();
      }
    }
    side.fitSpreadMs = Median(residuals);
    side.timesFitted = true;
    side.frameMs.assign(side.frames, NAN);
    size_t k = 0;
    for (int i = 0; i < side.frames; ++i) {
      if (side.ticks[i] == kNoTicks) continue;
      while (k + 1 < side.distinctFrames.size() && side.distinctFrames[k + 1] <= i)
        ++k;
      side.frameMs[i] = intercept + cameraNumbers[k] * period;
    }
  }
  return side;
}

PairingSummary PairFrames(const SideAnalysis& left, const SideAnalysis& right) {
  PairingSummary summary;
  summary.pairs.resize(left.frames);
  for (int i = 0; i < left.frames; ++i)
    summary.pairs[i].left = i;
  if (left.distinctFrames.empty() || right.distinctFrames.empty()) return summary;
  const long long leftFirst = left.ticks[left.distinctFrames.front()];
  const long long rightFirst = right.ticks[right.distinctFrames.front()];
  summary.rightShift = static_cast<long long>(std::llround(
                           static_cast<double>(leftFirst - rightFirst) / kCounterModulus)) *
                       kCounterModulus;
  // The right side's frames by exposure; a repeated picture is the same
  // exposure as its first showing.
  const double shiftMs = summary.rightShift * kCounterTickMs;
  std::vector<std::pair<double, int>> rightTimes;
  for (int frame : right.distinctFrames)
    rightTimes.push_back({right.frameMs[frame] + shiftMs, frame});
  std::stable_sort(rightTimes.begin(), rightTimes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  const double limitMs = (right.rateKnown ? right.msPerFrame : left.msPerFrame) + kCounterTickMs;
  std::vector<double> offsets;
  for (int i = 0; i < left.frames; ++i) {
    if (left.ticks[i] == kNoTicks) continue;
    const double t = left.frameMs[i];
    auto at = std::lower_bound(rightTimes.begin(), rightTimes.end(), t,
                               [](const auto& a, double value) { return a.first < value; });
    // The nearer of the first at or after t and the last before it; a tie
    // goes to the earlier.
    auto best = at;
    if (at == rightTimes.end() ||
        (at != rightTimes.begin() && t - std::prev(at)->first <= at->first - t)) {
      best = std::prev(at);
    }
    const double offset = best->first - t;
    if (std::fabs(offset) > limitMs) continue;
    summary.pairs[i].right = best->second;
    summary.pairs[i].offsetMs = offset;
    offsets.push_back(offset);
  }
  summary.paired = static_cast<int>(offsets.size());
  if (offsets.empty()) return summary;
  summary.medianMs = Median(offsets);
  std::vector<double> deviations;
  for (double o : offsets)
    deviations.push_back(std::fabs(o - summary.medianMs));
  summary.madMs = Median(deviations);
  std::sort(offsets.begin(), offsets.end());
  summary.p5Ms = Percentile(offsets, 0.05);
  summary.p95Ms = Percentile(offsets, 0.95);
  return summary;
}
