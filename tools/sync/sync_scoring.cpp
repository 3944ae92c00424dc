/*
 * Measures a sync result against the known truth of the same pair. ScoreSync first scores each
 * side through ScoreSide, which refuses a result whose frame count differs from the truth, then
 * rates the pairs, the median offset and the drift. Truth and result are matched by frame index
 * throughout. A frame's time is the middle of its exposure, and the first counter number shifts
 * true times onto the counter's scale. Figures that could not be worked out keep the defaults of
 * the score structs.
 */
#include "tools/sync/sync_scoring.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <set>

namespace {

constexpr double kDialMs = kCounterModulus * kCounterTickMs;  // one turn of the counter

double Middle(const FrameTruth& f) {
  return (f.startMs + f.endMs) / 2;
}

// The numbers a frame saw for at least the ghost share.
std::set<int> Seen(const NumberMix& mix) {
  std::set<int> seen;
  for (int k = 0; k < mix.count; ++k)
    if (mix.shares[k] >= kScoringGhostShare) seen.insert(mix.numbers[k]);
  return seen;
}

// An unread frame is never wrong. A single number must have at least the ghost share, while a
// blend must name the first two numbers of the mix, in either order and whatever their shares.
// With 41 at 0.97 and 42 at 0.03, single 41 and blend 41/42 pass, but single 42 is wrong.
bool WrongReading(const FrameObservation& o, const NumberMix& mix) {
  if (o.kind == FrameObservation::Kind::kSingle) return Seen(mix).count(o.number) == 0;
  if (o.kind != FrameObservation::Kind::kBlend) return false;
  if (mix.count < 2) return true;
  const std::set<int> read = {o.number, o.nextNumber};
  return read != std::set<int>{mix.numbers[0], mix.numbers[1]};
}

// Camera frames lost between recorded frames: (frame before the gap, count).
std::vector<std::pair<int, int>> TrueGaps(const RecordingTruth& truth) {
  std::vector<std::pair<int, int>> gaps;
  for (size_t i = 1; i < truth.frames.size(); ++i) {
    // Consecutive camera frames differ by 1, so anything above that was lost. Camera frames 7, 8,
    // 11 give the gap {1, 2}: after recorded frame 1, two are missing.
    const long long step = truth.frames[i].cameraFrame - truth.frames[i - 1].cameraFrame;
    if (step > 1) gaps.push_back({static_cast<int>(i - 1), static_cast<int>(step - 1)});
  }
  return gaps;
}

bool ScoreSide(const char* name, const SyncSide& side, const RecordingTruth& truth, int firstNumber,
               SideScore* score, std::string* error) {
  const SideAnalysis& a = side.analysis;
  const size_t frames = truth.frames.size();
  // The loops below index the observations, the fitted times and the truth with the same i, so all
  // three must have the same length.
  if (side.observations.size() != frames || a.frameMs.size() != frames) {
    *error = std::string(name) + ": " + std::to_string(side.observations.size()) +
             " frames read but " + std::to_string(frames) + " in the truth";
    return false;
  }
  // Has to come first, because it resets the whole score before filling in the readings.
  ScoreSyncReadings(side, truth, score);
  const double counterZeroMs = firstNumber * kCounterTickMs;
  for (size_t i = 0; i < frames; ++i) {
    const FrameTruth& t = truth.frames[i];
    if (std::isfinite(a.frameMs[i])) {
      // The counter repeats, so the error is taken the short way round. On a dial of 200000 ms, an
      // estimate of 199990 against a true 10 gives remainder -20, an error of 20 ms and not
      // 199980.
      const double d = std::remainder(a.frameMs[i] - (counterZeroMs + Middle(t)), kDialMs);
      score->exposureErrorsMs.push_back(std::fabs(d));
    }
  }
  score->exposureMedianMs = ScoringPercentile(score->exposureErrorsMs, 0.5);
  score->exposureP95Ms = ScoringPercentile(score->exposureErrorsMs, 0.95);
  score->trueFps = 1000 / truth.periodMs;
  if (a.rateKnown) {
    score->fps = a.framesPerSecond;
    score->rateError = std::fabs(score->fps - score->trueFps) / score->trueFps;
  }
  score->dropsFound = a.droppedFrames;
  for (const auto& [after, missing] : TrueGaps(truth)) {
    score->dropsTrue += missing;
    for (const DroppedGap& d : a.drops) {
      // A gap counts only with the right place and the right length, and it then adds its lost
      // frames, not 1, so that the sum can be compared with dropsTrue.
      if (d.exact && d.afterFrame == after && d.missing == missing) score->dropsExact += missing;
    }
  }
  return true;
}

// The true partner of a left frame at `ms`: the right frame nearest in
// exposure middle (the first of equal ones), or -1 outside the right
// recording's time.
int TruePartner(const RecordingTruth& right, double ms) {
  const std::vector<FrameTruth>& f = right.frames;
  if (f.empty()) return -1;
  // Half a period is allowed beyond the first and last middles, the stretch for which an end frame
  // is still the nearest.
  const double half = right.periodMs / 2;
  if (ms < Middle(f.front()) - half || ms > Middle(f.back()) + half) return -1;
  // Exposures follow the camera's clock, so the middles never decrease.
  const auto at = std::lower_bound(
      f.begin(), f.end(), ms, [](const FrameTruth& t, double value) { return Middle(t) < value; });
  auto best = at;
  // `at` is the first frame not earlier than ms, so only it and the one before can be nearest. On
  // a tie the earlier wins: with middles 100 and 140, ms 120 gives 100.
  if (at == f.end() || (at != f.begin() && ms - Middle(*std::prev(at)) <= Middle(*at) - ms))
    best = std::prev(at);
  while (best != f.begin() && Middle(*std::prev(best)) == Middle(*best))
    --best;
  return static_cast<int>(best - f.begin());
}

}  // namespace

void ScoreSyncReadings(const SyncSide& side, const RecordingTruth& truth, SideScore* score) {
  *score = SideScore();
  score->frames = static_cast<int>(truth.frames.size());
  for (size_t i = 0; i < truth.frames.size(); ++i) {
    const FrameTruth& t = truth.frames[i];
    score->inView += t.inView;
    // Frames past the last observation still count in `frames` and `inView`, but as neither read
    // nor wrong.
    if (i >= side.observations.size()) continue;
    const FrameObservation& o = side.observations[i];
    score->readSingle += o.kind == FrameObservation::Kind::kSingle;
    score->readBlended += o.kind == FrameObservation::Kind::kBlend;
    if (WrongReading(o, t.seen)) score->wrongFrames.push_back(static_cast<int>(i));
  }
}

double ScoringPercentile(std::vector<double> values, double share) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  // The rank counts from 1: share 0.95 of 10 values gives ceil(9.5) = 10, the largest. The clamp
  // keeps share 0 on the first value. An even count is not averaged, so 0.5 of 4 values is the
  // second.
  const size_t rank = static_cast<size_t>(std::ceil(share * values.size()));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

bool ScoreSync(const SyncResult& result, const SyncPairTruth& truth, int firstNumber,
               PairScore* score, std::string* error) {
  *score = PairScore();
  if (!ScoreSide("left", result.left, truth.left, firstNumber, &score->left, error) ||
      !ScoreSide("right", result.right, truth.right, firstNumber, &score->right, error))
    return false;
  const PairingSummary& p = result.pairing;
  std::vector<double> trueOffsets;
  for (size_t i = 0; i < truth.left.frames.size(); ++i) {
    const double ms = Middle(truth.left.frames[i]);
    const int partner = TruePartner(truth.right, ms);
    // Left frames without a true partner are left out entirely, even if the tool paired them.
    if (partner < 0) continue;
    ++score->pairable;
    const int chosen = i < p.pairs.size() ? p.pairs[i].right : -1;
    if (chosen < 0 || chosen >= static_cast<int>(truth.right.frames.size())) continue;
    ++score->paired;
    const FrameTruth& best = truth.right.frames[partner];
    const FrameTruth& got = truth.right.frames[chosen];
    const bool right =
        chosen == partner || (std::fabs(Middle(got) - Middle(best)) <= kScoringSameReadingMs &&
                              Seen(got.seen) == Seen(best.seen));
    score->pairsRight += right;
    // Compares distances from the left frame, not between the two right frames. If the true
    // partner is 5 ms away and the chosen one 6.5 ms, the 1.5 ms difference makes it a near tie.
    score->pairsNearTie +=
        !right && std::fabs(Middle(got) - ms) - std::fabs(Middle(best) - ms) <= kScoringNearTieMs;
    trueOffsets.push_back(Middle(best) - ms);
  }
  if (!trueOffsets.empty()) {
    // The median of an even count as the tool takes it: the mean of the two
    // middle values.
    std::sort(trueOffsets.begin(), trueOffsets.end());
    const size_t n = trueOffsets.size();
    // For n = 5 both indexes are 2, the middle value itself; for n = 4 they are 1 and 2.
    score->trueMedianOffsetMs = (trueOffsets[(n - 1) / 2] + trueOffsets[n / 2]) / 2;
    if (p.paired > 0)
      score->medianOffsetErrorMs = std::fabs(p.medianMs - score->trueMedianOffsetMs);
  }
  if (p.driftKnown && truth.left.periodMs > 0 && truth.right.periodMs > 0) {
    const double nominal = static_cast<double>(p.ratioRight) / p.ratioLeft;
    // Dividing by the nominal ratio leaves only the clocks' deviation. Periods of 40.004 and 20 ms
    // with ratioRight 2 and ratioLeft 1 give 2.0002 / 2 - 1, which is 100 ppm.
    score->trueDriftPpm = (truth.left.periodMs / truth.right.periodMs / nominal - 1) * 1e6;
    score->driftErrorPpm = std::fabs(p.driftPpm - score->trueDriftPpm);
  }
  return true;
}
