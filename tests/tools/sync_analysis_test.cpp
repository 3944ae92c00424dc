// The analysis of two recordings' counter readings: rates, duplicates,
// drops and the pairing, on sequences whose truth is known.
#include "tools/sync/sync_analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <vector>

namespace {

// What a recording's frames read when a camera takes a frame every
// `periodMs` from `startMs` of counter time: the counter shows
// floor(t / 20) mod 10000.
struct Recording {
  double startMs = 0;
  double periodMs = 1000.0 / 30;
  int cameraFrames = 30;
  std::set<int> dropped;     // camera frames the recording lost
  std::set<int> doubled;     // camera frames appended twice
  std::set<int> unreadable;  // recorded frames whose number cannot be read
  std::set<int> late;        // camera frames exposed `lateMs` after their time
  double lateMs = 0;
};

std::vector<int> Numbers(const Recording& r) {
  std::vector<int> numbers;
  for (int k = 0; k < r.cameraFrames; ++k) {
    if (r.dropped.count(k)) continue;
    const double t = r.startMs + k * r.periodMs + (r.late.count(k) ? r.lateMs : 0);
    const int number = static_cast<int>(std::floor(t / kCounterTickMs)) % kCounterModulus;
    numbers.push_back(number);
    if (r.doubled.count(k)) numbers.push_back(number);
  }
  for (int frame : r.unreadable)
    numbers[frame] = kUnreadable;
  return numbers;
}

TEST(SyncAnalysis, UnwrapsAcrossNineThousandNineHundredNinetyNine) {
  const SideAnalysis side = AnalyseSide({9996, 9998, 0, kUnreadable, 4, 6});
  EXPECT_EQ(side.frames, 6);
  EXPECT_EQ(side.framesRead, 5);
  EXPECT_EQ(side.ticks, (std::vector<long long>{9996, 9998, 10000, kNoTicks, 10004, 10006}));
  ASSERT_TRUE(side.rateKnown);
  EXPECT_NEAR(side.msPerFrame, 40, 1e-9);
  EXPECT_NEAR(side.framesPerSecond, 25, 1e-9);
  EXPECT_TRUE(side.duplicates.empty());
  EXPECT_TRUE(side.drops.empty()) << "an unread frame is no gap";
}

// Small sequences checked by hand: a 30 fps camera (counter steps of 1 and
// 2 ticks), a frame appended twice, a frame lost, and both.
TEST(SyncAnalysis, FindsDuplicatesAndDropsInSmallSequences) {
  struct Case {
    const char* name;
    std::vector<int> numbers;
    std::vector<int> duplicates;
    std::vector<int> dropAfter;  // one frame missing after each
  } cases[] = {
      {"steady 30 fps", {0, 1, 3, 5, 6, 8, 10, 11, 13, 15}, {}, {}},
      {"frame 3 repeats frame 2", {0, 1, 3, 3, 5, 6, 8, 10, 11, 13, 15}, {3}, {}},
      {"the frame after 4 lost", {0, 1, 3, 5, 6, 10, 11, 13, 15, 16}, {}, {4}},
      {"repeat, then loss", {0, 1, 1, 3, 5, 6, 10, 11, 13, 15, 16}, {2}, {5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SideAnalysis side = AnalyseSide(c.numbers);
    EXPECT_EQ(side.duplicates, c.duplicates);
    std::vector<int> after;
    for (const DroppedGap& gap : side.drops) {
      after.push_back(gap.afterFrame);
      EXPECT_EQ(gap.missing, 1);
    }
    EXPECT_EQ(after, c.dropAfter);
    EXPECT_NEAR(side.framesPerSecond, 30, 1.0);
  }
}

TEST(SyncAnalysis, TooFewReadingsLeaveTheRateUnknown) {
  for (const std::vector<int>& numbers :
       {std::vector<int>{}, std::vector<int>{kUnreadable, kUnreadable}, std::vector<int>{7, 7}}) {
    const SideAnalysis side = AnalyseSide(numbers);
    EXPECT_FALSE(side.rateKnown);
    EXPECT_TRUE(side.drops.empty());
    const PairingSummary pairing = PairFrames(side, side);
    EXPECT_EQ(pairing.pairs.size(), numbers.size());
  }
}

// Two cameras at one frame every 60 ms (3 counter steps), the right one
// 20 ms behind: every left frame pairs with the right frame of its index,
// 20 ms later (the one before is 40 ms earlier).
TEST(SyncAnalysis, PairsFramesAFixedOffsetApart) {
  Recording left, right;
  left.periodMs = right.periodMs = 60;
  left.startMs = 1000;
  right.startMs = 1020;
  const PairingSummary pairing =
      PairFrames(AnalyseSide(Numbers(left)), AnalyseSide(Numbers(right)));
  ASSERT_EQ(pairing.pairs.size(), 30u);
  EXPECT_EQ(pairing.paired, 30);
  for (const FramePair& pair : pairing.pairs) {
    EXPECT_EQ(pair.right, pair.left);
    EXPECT_EQ(pair.offsetMs, 20);
  }
  EXPECT_EQ(pairing.medianMs, 20);
  EXPECT_EQ(pairing.madMs, 0);
  EXPECT_EQ(pairing.rightShift, 0);
}

// The right recording starts after the counter wrapped: its first number is
// small, the left's large; and it runs 0.3 s shorter, so the last left
// frames find no partner.
TEST(SyncAnalysis, PairsAcrossTheWrapAndLeavesUncoveredFramesAlone) {
  Recording left, right;
  left.startMs = 9990 * kCounterTickMs;
  right.startMs = left.startMs + 300;
  right.cameraFrames = 21;
  const PairingSummary pairing =
      PairFrames(AnalyseSide(Numbers(left)), AnalyseSide(Numbers(right)));
  EXPECT_EQ(pairing.rightShift, kCounterModulus);
  int unpairedAtStart = 0, unpairedAtEnd = 0;
  for (const FramePair& pair : pairing.pairs) {
    if (pair.right >= 0) {
      EXPECT_LE(std::fabs(pair.offsetMs), 1000.0 / 30 + kCounterTickMs);
    } else {
      (pair.left < 15 ? unpairedAtStart : unpairedAtEnd) += 1;
    }
  }
  // Left frames more than a right period and a counter step before the
  // right's first: 0 to 233 ms.
  EXPECT_EQ(unpairedAtStart, 8);
  EXPECT_EQ(unpairedAtEnd, 0);
}

// A long seeded pair: 30 fps left, 29.5 fps right starting 97 ms later,
// with lost and doubled frames and unreadable ones on both sides.
TEST(SyncAnalysis, MeasuresRatesDropsAndOffsetOnALongSequence) {
  std::mt19937 random(99);
  const auto make = [&](double startMs, double fps) {
    Recording r;
    r.startMs = startMs;
    r.periodMs = 1000 / fps;
    r.cameraFrames = 3000;
    std::uniform_int_distribution<int> frame(1, r.cameraFrames - 2);
    while (r.dropped.size() < 30)
      r.dropped.insert(frame(random));
    while (r.doubled.size() < 20) {
      const int k = frame(random);
      if (!r.dropped.count(k) && !r.dropped.count(k + 1)) r.doubled.insert(k);
    }
    while (r.unreadable.size() < 90)
      r.unreadable.insert(frame(random));
    return r;
  };
  const Recording left = make(9000 * kCounterTickMs, 30);
  const Recording right = make(9000 * kCounterTickMs + 97, 29.5);
  const SideAnalysis l = AnalyseSide(Numbers(left));
  const SideAnalysis r = AnalyseSide(Numbers(right));
  EXPECT_NEAR(l.framesPerSecond, 30, 0.05);
  EXPECT_NEAR(r.framesPerSecond, 29.5, 0.05);
  // A doubled frame whose repeat is unreadable is not seen as one; a drop
  // next to an unreadable frame still is.
  EXPECT_NEAR(static_cast<double>(l.duplicates.size()), 20, 2);
  EXPECT_NEAR(static_cast<double>(r.duplicates.size()), 20, 2);
  EXPECT_EQ(l.droppedFrames, 30);
  EXPECT_EQ(r.droppedFrames, 30);
  const PairingSummary pairing = PairFrames(l, r);
  // The nearest right frame is never more than half a period and a counter
  // step away; the two rates slide the phase through a whole period.
  EXPECT_GT(pairing.paired, 2800);
  EXPECT_GE(pairing.p5Ms, -40);
  EXPECT_LE(pairing.p95Ms, 40);
  EXPECT_LE(pairing.madMs, 20);
}

// Over a few seconds every frame gets its number on the camera's clock:
// a 30 fps camera whose recording skips every sixth frame (a frame loop
// paced by a slower camera) is still measured at 30, with those frames
// found missing, and the exposures come out finer than the 20 ms step. A
// frame exposed late by more than half a period reads as the next one; it
// must not count as a loss.
TEST(SyncAnalysis, NumbersEveryFrameOnTheCamerasClock) {
  Recording skipping;
  skipping.startMs = 13;
  skipping.cameraFrames = 301;
  for (int k = 5; k < 300; k += 6)
    skipping.dropped.insert(k);
  const SideAnalysis s = AnalyseSide(Numbers(skipping));
  ASSERT_TRUE(s.timesFitted);
  EXPECT_NEAR(s.framesPerSecond, 30, 0.03);
  EXPECT_EQ(s.droppedFrames, 50);
  EXPECT_TRUE(s.duplicates.empty());
  // Recorded frame 7 is camera frame 8, exposed at 13 + 8 x 33.3 ms; its
  // time comes from the line, so within a few ms of that, not 20.
  EXPECT_NEAR(s.frameMs[7], 13 + 8 * 1000.0 / 30, 4);

  Recording late;
  late.periodMs = 40;  // two counter steps
  late.cameraFrames = 150;
  late.late = {40, 90};
  late.lateMs = 25;
  const SideAnalysis l = AnalyseSide(Numbers(late));
  ASSERT_TRUE(l.timesFitted);
  EXPECT_NEAR(l.framesPerSecond, 25, 0.03);
  EXPECT_EQ(l.droppedFrames, 0);
  EXPECT_TRUE(l.drops.empty());
}

}  // namespace
