// vistaro-sync's results held against the exact truth of a rendered pair:
// what was read and whether any of it was wrong, how far the fitted exposure
// times, rates, drops, pairs, offset and drift are from the truth. One
// implementation for the tests and for vistaro-sync-quality.
#pragma once

#include <string>
#include <vector>

#include "synthetic/sync_material.h"
#include "tools/sync/sync_report.h"

// A reading of a single number further off than this share of the exposure
// from what the frame saw is wrong: a ghost of a few percent may go unseen.
constexpr double kScoringGhostShare = 0.05;
// A paired right frame the counter cannot tell from the true partner (it
// shows the same numbers) counts as right within this much of it.
constexpr double kScoringSameReadingMs = 20;
// The exposure-time goal, which also bounds what counts as a near tie.
constexpr double kScoringNearTieMs = 2;

struct SideScore {
  int frames = 0;
  int inView = 0;  // frames whose whole strip stayed in the picture
  int readSingle = 0, readBlended = 0;
  // Singles showing a number the frame did not see (share >= 0.05), and
  // blends whose two numbers are not the two the frame saw most of.
  std::vector<int> wrongFrames;
  // |estimated exposure middle - true middle| in ms, modulo the counter's
  // 200 s, for every frame the tool gave a time.
  std::vector<double> exposureErrorsMs;
  double exposureMedianMs = NAN, exposureP95Ms = NAN;
  double trueFps = 0;
  double fps = NAN;        // NaN when the tool found no rate
  double rateError = NAN;  // |fps - true| / true
  // Lost camera frames between the file's first and last frame; what the
  // tool reported; and the true ones in gaps it placed exactly, with the
  // right count.
  int dropsTrue = 0, dropsFound = 0, dropsExact = 0;

  int Wrong() const { return static_cast<int>(wrongFrames.size()); }
  bool DropsExact() const { return dropsFound == dropsTrue && dropsExact == dropsTrue; }
};

struct PairScore {
  SideScore left, right;
  // Left frames inside the right recording's time (they have a partner);
  // of these, the ones the tool paired, and the ones paired right: with the
  // truth-nearest right frame, or within 20 ms of it and showing the same
  // numbers.
  int pairable = 0, paired = 0, pairsRight = 0;
  // Of the pairs not right, those whose right frame is at most 2 ms further
  // from the left frame in true time than the true partner: a near tie that
  // an exposure-time error within the goal can turn.
  int pairsNearTie = 0;
  double trueMedianOffsetMs = NAN;
  double medianOffsetErrorMs = NAN;  // NaN without pairs
  double trueDriftPpm = NAN;
  double driftErrorPpm = NAN;  // NaN when the tool found no drift

  int Wrong() const { return left.Wrong() + right.Wrong(); }
  double PairsRightShare() const {
    return pairable ? static_cast<double>(pairsRight) / pairable : 0;
  }
};

// Scores `result` against `truth`; `firstNumber` is the number the counter
// showed from time 0 (CounterTiming::firstNumber), which ties the truth's
// times to the counter's. False when the result does not belong to the truth
// (another number of frames).
bool ScoreSync(const SyncResult& result, const SyncPairTruth& truth, int firstNumber,
               PairScore* score, std::string* error);

// Only the readings of one side (frames in view, read, wrong), for a run
// that stopped before fitting the clocks; frames beyond those read count as
// unread.
void ScoreSyncReadings(const SyncSide& side, const RecordingTruth& truth, SideScore* score);

// The value below which `share` of `values` lie (nearest rank); NaN for none.
double ScoringPercentile(std::vector<double> values, double share);
