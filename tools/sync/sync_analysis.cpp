#include "tools/sync/sync_analysis.h"

#include <array>
#include <cmath>

namespace {

// A camera has one response: the one under which the recording's blends fit
// best, summed over them, gives the shares the clock is fitted to (a share
// read under the wrong one is pulled towards a half, more the further it is).
// Gamma 1 unless enough blends say otherwise.
constexpr int kMinBlendsForResponse = 10;
constexpr double kClearlyBetterFit = 0.8;

int BestResponse(const std::vector<FrameObservation>& observations) {
  std::array<double, kBlendResponses> misfit = {};
  int blends = 0;
  for (const FrameObservation& o : observations) {
    if (o.kind != FrameObservation::Kind::kBlend) continue;
    bool known = true;
    for (const BlendResponseFit& fit : o.byResponse)
      known &= std::isfinite(fit.misfit) && std::isfinite(fit.share) && std::isfinite(fit.shareSd);
    if (!known) continue;
    ++blends;
    for (int r = 0; r < kBlendResponses; ++r)
      misfit[r] += o.byResponse[r].misfit;
  }
  if (blends < kMinBlendsForResponse) return 0;
  int best = 0;
  for (int r = 1; r < kBlendResponses; ++r)
    if (misfit[r] < misfit[best]) best = r;
  // A response the blends fit only a little better is their noise (on a
  // small strip the sums differ by a few per cent; a real curve fits two or
  // three times better).
  return misfit[best] <= kClearlyBetterFit * misfit[0] ? best : 0;
}

}  // namespace

SideAnalysis AnalyseObservations(const std::vector<FrameObservation>& observations) {
  SideAnalysis side;
  const int response = BestResponse(observations);
  if (response == 0) {
    side.clock = FitCameraClock(observations);
  } else {
    std::vector<FrameObservation> shares = observations;
    for (FrameObservation& o : shares) {
      if (o.kind != FrameObservation::Kind::kBlend) continue;
      const BlendResponseFit& fit = o.byResponse[response];
      if (!std::isfinite(fit.share) || !std::isfinite(fit.shareSd)) continue;
      o.share = fit.share;
      o.shareSd = fit.shareSd;
    }
    side.clock = FitCameraClock(shares);
  }
  const CameraClock& clock = side.clock;
  side.frames = static_cast<int>(observations.size());
  side.framesRead = clock.framesSingle + clock.framesBlended;
  side.ticks = clock.ticks;
  long long last = kNoTicks;
  for (int i = 0; i < side.frames; ++i) {
    if (side.ticks[i] == kNoTicks) continue;
    if (side.ticks[i] != last) side.distinctFrames.push_back(i);
    last = side.ticks[i];
  }
  side.frameMs = clock.exposureMiddleMs;
  if (!clock.known) return side;
  side.rateKnown = true;
  side.timesFitted = true;
  side.msPerFrame = clock.periodMs;
  side.framesPerSecond = clock.FramesPerSecond();
  side.interceptMs = clock.middleMs;
  side.fitSpreadMs = clock.residualMs;
  side.duplicates = clock.repeats;
  for (const ClockDrop& d : clock.drops)
    side.drops.push_back({d.afterFrame, d.missing, d.beforeFrame, d.exact});
  side.droppedFrames = clock.droppedFrames;
  return side;
}

SideAnalysis AnalyseSide(const std::vector<int>& numbers) {
  std::vector<FrameObservation> observations(numbers.size());
  for (size_t i = 0; i < numbers.size(); ++i) {
    if (numbers[i] < 0 || numbers[i] >= kCounterModulus) continue;
    observations[i].kind = FrameObservation::Kind::kSingle;
    observations[i].number = numbers[i];
  }
  return AnalyseObservations(observations);
}

PairingSummary PairFrames(const SideAnalysis& left, const SideAnalysis& right) {
  return PairByClocks(left.clock, right.clock);
}
