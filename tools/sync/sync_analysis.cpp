#include "tools/sync/sync_analysis.h"

SideAnalysis AnalyseObservations(const std::vector<FrameObservation>& observations) {
  SideAnalysis side;
  side.clock = FitCameraClock(observations);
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
