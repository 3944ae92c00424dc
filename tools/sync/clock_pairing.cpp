#include "tools/sync/clock_pairing.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>
#include <utility>

#include "base/median.h"

namespace {

// The value below which `share` of the sorted values lie (linear between
// neighbours).
double Percentile(const std::vector<double>& sorted, double share) {
  if (sorted.empty()) return 0;
  const double at = share * (sorted.size() - 1);
  const size_t below = static_cast<size_t>(at);
  const size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (at - below) * (sorted[above] - sorted[below]);
}

long long FirstTicks(const CameraClock& clock) {
  for (long long t : clock.ticks)
    if (t != kNoTicks) return t;
  return kNoTicks;
}

// The drift: right frames per left frame against the simplest ratio within
// 1 % of it. The counter's own clock error cancels in the ratio.
void Drift(const CameraClock& left, const CameraClock& right, PairingSummary* s) {
  if (!left.known || !right.known) return;
  const double ratio = left.periodMs / right.periodMs;
  int bestP = 0, bestQ = 0;
  for (int sum = 2; sum <= 24 && bestP == 0; ++sum) {
    for (int q = 1; q <= 12 && q < sum; ++q) {
      const int p = sum - q;
      if (p > 12 || std::gcd(p, q) != 1) continue;
      if (std::fabs(ratio / (static_cast<double>(p) / q) - 1) <= 0.01) {
        bestP = p;
        bestQ = q;
        break;
      }
    }
  }
  if (bestP == 0) return;
  const double relative = ratio / (static_cast<double>(bestP) / bestQ);
  s->driftKnown = true;
  s->ratioRight = bestP;
  s->ratioLeft = bestQ;
  s->driftPpm = (relative - 1) * 1e6;
  s->driftSdPpm = 1e6 * relative *
                  std::hypot(left.periodSdMs / left.periodMs, right.periodSdMs / right.periodMs);
  double first = NAN, last = NAN;
  for (double t : left.exposureMiddleMs) {
    if (!std::isfinite(t)) continue;
    if (!std::isfinite(first)) first = t;
    last = t;
  }
  if (std::isfinite(first)) s->offsetChangeMs = s->driftPpm * 1e-6 * (last - first);
}

}  // namespace

PairingSummary PairByClocks(const CameraClock& left, const CameraClock& right) {
  PairingSummary summary;
  const int leftFrames = static_cast<int>(left.exposureMiddleMs.size());
  summary.pairs.resize(leftFrames);
  for (int i = 0; i < leftFrames; ++i)
    summary.pairs[i].left = i;
  const long long leftFirst = FirstTicks(left), rightFirst = FirstTicks(right);
  if (leftFirst == kNoTicks || rightFirst == kNoTicks) return summary;
  summary.rightShift = static_cast<long long>(std::llround(
                           static_cast<double>(leftFirst - rightFirst) / kCounterModulus)) *
                       kCounterModulus;
  Drift(left, right, &summary);
  if (!left.known || !right.known) return summary;
  const double shiftMs = summary.rightShift * kCounterTickMs;
  // Right frames by exposure time; frames are in the recording's order, so
  // equal times (a repeated picture) keep the first showing first.
  std::vector<std::pair<double, int>> rightTimes;
  for (size_t j = 0; j < right.exposureMiddleMs.size(); ++j) {
    const double t = right.exposureMiddleMs[j];
    if (std::isfinite(t)) rightTimes.push_back({t + shiftMs, static_cast<int>(j)});
  }
  std::stable_sort(rightTimes.begin(), rightTimes.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  if (rightTimes.empty()) return summary;
  const double limitMs = right.periodMs + kCounterTickMs;
  std::vector<double> offsets;
  for (int i = 0; i < leftFrames; ++i) {
    const double t = left.exposureMiddleMs[i];
    if (!std::isfinite(t)) continue;
    auto at = std::lower_bound(rightTimes.begin(), rightTimes.end(), t,
                               [](const auto& a, double value) { return a.first < value; });
    // The nearer of the first at or after t and the last before it (a tie
    // goes to the earlier), then the first frame of that time.
    auto best = at;
    if (at == rightTimes.end() ||
        (at != rightTimes.begin() && t - std::prev(at)->first <= at->first - t)) {
      best = std::prev(at);
    }
    while (best != rightTimes.begin() && std::prev(best)->first == best->first)
      --best;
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
