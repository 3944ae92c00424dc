// The scoring of vistaro-sync's results against a rendered pair's truth, on
// small hand-made truths and results: what counts as a wrong reading, a
// right pair (the 20 ms rule), and the errors of times, rates, drops,
// offset and drift.
#include "tools/sync/sync_scoring.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace {

// A frame whose exposure's middle is `middleMs` (10 ms long), seeing
// `mix` as (number, share) pairs, largest share first.
FrameTruth Frame(long long cameraFrame, double middleMs,
                 std::initializer_list<std::pair<int, double>> mix) {
  FrameTruth f;
  f.cameraFrame = cameraFrame;
  f.startMs = middleMs - 5;
  f.endMs = middleMs + 5;
  f.inView = true;
  for (const auto& [number, share] : mix) {
    f.seen.numbers[f.seen.count] = number;
    f.seen.shares[f.seen.count++] = share;
  }
  return f;
}

FrameObservation Single(int n) {
  FrameObservation o;
  o.kind = FrameObservation::Kind::kSingle;
  o.number = n;
  return o;
}

FrameObservation Blend(int n, int next) {
  FrameObservation o;
  o.kind = FrameObservation::Kind::kBlend;
  o.number = n;
  o.nextNumber = next;
  o.share = 0.5;
  return o;
}

// A side whose every frame the tool timed (frameMs) and read as given.
SyncSide Side(const std::vector<FrameObservation>& observations, std::vector<double> frameMs) {
  SyncSide side;
  side.observations = observations;
  for (const FrameObservation& o : observations)
    side.numbers.push_back(o.kind == FrameObservation::Kind::kUnread ? kUnreadable : o.number);
  side.analysis.frames = static_cast<int>(observations.size());
  side.analysis.frameMs = std::move(frameMs);
  return side;
}

TEST(SyncScoring, ReadingsAreWrongOnlyWhenTheFrameDidNotShowThem) {
  struct Case {
    const char* what;
    FrameObservation read;
    FrameTruth truth;
    bool wrong;
  };
  const Case cases[] = {
      {"the number seen", Single(41), Frame(0, 10, {{41, 1}}), false},
      {"another number", Single(42), Frame(0, 10, {{41, 1}}), true},
      {"a ghost under 5 % read as the number", Single(42), Frame(0, 10, {{41, 0.97}, {42, 0.03}}),
       true},
      {"the smaller share of a visible blend", Single(42), Frame(0, 10, {{41, 0.9}, {42, 0.1}}),
       false},
      {"a blend of what was seen", Blend(41, 42), Frame(0, 10, {{42, 0.6}, {41, 0.4}}), false},
      {"a blend where one number was seen", Blend(41, 42), Frame(0, 10, {{41, 1}}), true},
      {"a blend one tick late", Blend(42, 43), Frame(0, 10, {{41, 0.5}, {42, 0.5}}), true},
      {"a blend of the two largest of three", Blend(41, 42),
       Frame(0, 10, {{41, 0.5}, {42, 0.4}, {43, 0.1}}), false},
      {"a blend across the wrap", Blend(9999, 0), Frame(0, 10, {{0, 0.7}, {9999, 0.3}}), false},
      {"unread", FrameObservation(), Frame(0, 10, {{41, 1}}), false},
  };
  for (const Case& c : cases) {
    RecordingTruth truth;
    truth.frames = {c.truth};
    SideScore score;
    ScoreSyncReadings(Side({c.read}, {NAN}), truth, &score);
    EXPECT_EQ(score.Wrong(), c.wrong ? 1 : 0) << c.what;
    EXPECT_EQ(score.readSingle + score.readBlended,
              c.read.kind == FrameObservation::Kind::kUnread ? 0 : 1)
        << c.what;
  }
}

// Left frames against right ones at about 60 fps; right frames 1 and 2 show
// the same number 17 ms apart, 3 and 4 also the same but 25 ms apart.
TEST(SyncScoring, PairsAreRightWhenNearestOrIndistinguishableWithin20Ms) {
  SyncPairTruth truth;
  truth.right.periodMs = 16.7;
  truth.right.frames = {Frame(0, 10, {{100, 1}}), Frame(1, 25, {{101, 1}}),
                        Frame(2, 42, {{101, 1}}), Frame(3, 70, {{103, 1}}),
                        Frame(4, 95, {{103, 1}}), Frame(5, 120, {{105, 1}}),
                        Frame(6, 150, {{107, 1}})};
  truth.left.periodMs = 33.3;
  truth.left.frames = {Frame(0, 11, {{100, 1}}),  Frame(1, 27, {{101, 1}}),
                       Frame(2, 60, {{102, 1}}),  Frame(3, 90, {{103, 1}}),
                       Frame(4, 134, {{105, 1}}), Frame(5, 200, {{109, 1}})};
  SyncResult result;
  result.left = Side(std::vector<FrameObservation>(6), std::vector<double>(6, NAN));
  result.right = Side(std::vector<FrameObservation>(7), std::vector<double>(7, NAN));
  // The nearest; another one as near in counter time as the reading tells
  // (the 20 ms rule); one 18 ms off showing another number; one showing the
  // same number but 25 ms off; one 14 and 16 ms from right frames 5 and 6,
  // given the further one: wrong, but a near tie. The last left frame is
  // after the right recording and has no partner.
  const int chosen[] = {0, 2, 2, 3, 6, 6};
  for (int i = 0; i < 6; ++i)
    result.pairing.pairs.push_back({i, chosen[i], 0});
  result.pairing.paired = 6;
  result.pairing.medianMs = 3.5;

  PairScore score;
  std::string error;
  ASSERT_TRUE(ScoreSync(result, truth, 0, &score, &error)) << error;
  EXPECT_EQ(score.pairable, 5);
  EXPECT_EQ(score.paired, 5);
  EXPECT_EQ(score.pairsRight, 2);
  EXPECT_EQ(score.pairsNearTie, 1);
  // True partners' offsets -1, -2, +10, +5, -14: median -1.
  EXPECT_DOUBLE_EQ(score.trueMedianOffsetMs, -1);
  EXPECT_DOUBLE_EQ(score.medianOffsetErrorMs, 4.5);
}

TEST(SyncScoring, TimesRatesDropsAndDriftAgainstTheTruth) {
  const double period = 1000.0 / 30;
  SyncPairTruth truth;
  // Left: camera frames 2 and 5, 6 lost. The counter showed 9999 from time
  // 0, so the truth's 0..20 ms is the tool's 199980..200000 and then 0..
  truth.left.periodMs = period;
  const long long camera[] = {0, 1, 3, 4, 7};
  for (long long c : camera)
    truth.left.frames.push_back(Frame(c, 5 + c * period, {{9999, 1}}));
  truth.right.periodMs = period * (1 - 1e-3);
  for (int c = 0; c < 5; ++c)
    truth.right.frames.push_back(Frame(c, 5 + c * truth.right.periodMs, {{9999, 1}}));

  SyncResult result;
  std::vector<double> leftMs, rightMs;
  const double leftError[] = {1, -1, 3, 0.5, NAN};  // the last frame untimed
  for (int i = 0; i < 5; ++i) {
    const double counterMs = 199980 + truth.left.frames[i].startMs + 5;
    leftMs.push_back(std::fmod(counterMs, 200000) + leftError[i]);
    rightMs.push_back(199980 + truth.right.frames[i].startMs + 5 + 2);
  }
  result.left = Side(std::vector<FrameObservation>(5), leftMs);
  result.right = Side(std::vector<FrameObservation>(5), rightMs);
  SideAnalysis& left = result.left.analysis;
  left.rateKnown = true;
  left.framesPerSecond = 30 * (1 + 4e-4);
  // One gap placed exactly; the other placed right but one frame short.
  left.drops = {{1, 1, 2, true}, {3, 1, 4, true}};
  left.droppedFrames = 2;
  result.pairing.driftKnown = true;
  result.pairing.ratioLeft = result.pairing.ratioRight = 1;
  result.pairing.driftPpm = 990;

  PairScore score;
  std::string error;
  ASSERT_TRUE(ScoreSync(result, truth, 9999, &score, &error)) << error;
  EXPECT_EQ(score.left.exposureErrorsMs.size(), 4u);
  EXPECT_NEAR(score.left.exposureMedianMs, 1, 1e-6);  // of 0.5, 1, 1, 3
  EXPECT_NEAR(score.left.exposureP95Ms, 3, 1e-6);
  EXPECT_NEAR(score.right.exposureMedianMs, 2, 1e-6);
  EXPECT_NEAR(score.left.rateError, 4e-4, 1e-9);
  EXPECT_TRUE(std::isnan(score.right.rateError));  // no rate from the tool
  EXPECT_EQ(score.left.dropsTrue, 3);
  EXPECT_EQ(score.left.dropsFound, 2);
  EXPECT_EQ(score.left.dropsExact, 1);
  EXPECT_FALSE(score.left.DropsExact());
  EXPECT_TRUE(score.right.DropsExact());
  // The right camera runs 1000 ppm fast against the left one: about +1001 ppm.
  EXPECT_NEAR(score.trueDriftPpm, 1e6 * (1 / (1 - 1e-3) - 1), 1e-6);
  EXPECT_NEAR(score.driftErrorPpm, 11, 0.1);
}

TEST(SyncScoring, RefusesAResultOfAnotherRecording) {
  SyncPairTruth truth;
  truth.left.periodMs = truth.right.periodMs = 40;
  truth.left.frames = {Frame(0, 5, {{1, 1}}), Frame(1, 45, {{3, 1}})};
  truth.right.frames = truth.left.frames;
  SyncResult result;
  result.left = Side({Single(1), Single(3)}, {NAN, NAN});
  result.right = Side({Single(1)}, {NAN});
  PairScore score;
  std::string error;
  EXPECT_FALSE(ScoreSync(result, truth, 0, &score, &error));
  EXPECT_NE(error.find("right"), std::string::npos) << error;
}

}  // namespace
