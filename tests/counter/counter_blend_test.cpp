// Frames exposed across a counter tick: two numbers mixed in the light. The
// reader must give the pair and the share of the exposure after the tick,
// and must never turn anything else (three numbers, numbers not next to each
// other, a covered cell, a faint ghost) into a number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "counter/counter_number.h"
#include "counter/counter_reader.h"
#include "tests/counter/counter_view.h"

namespace {

GreyPicture Grey(const CounterView& view) {
  const std::vector<uint8_t> rgb = RenderCounterView(view);
  GreyPicture grey;
  GreyFromFrame(rgb.data(), view.width, view.height, &grey);
  return grey;
}

// Read where the view put the strip, so that the strip finder's range does
// not decide what the blend reader sees, and by searching the picture.
struct Readings {
  CounterReading atStrip, searched;
};

Readings Read(const CounterView& view) {
  const GreyPicture grey = Grey(view);
  return {ReadCounterStrip(grey, BuiltInDigitTemplates(), ViewedStrip(view)),
          ReadCounter(grey, BuiltInDigitTemplates(), {})};
}

// `number` for 1 - share of the exposure, the next number for `share`.
CounterView Blend(int number, double share) {
  CounterView view;
  view.number = number;
  view.alsoShown = {{NextCounterNumber(number), share}};
  view.noiseSigma = 2;
  view.blurSigma = 0.5;
  return view;
}

std::string Describe(const CounterReading& r) {
  char text[96];
  std::snprintf(text, sizeof text, "%s %d/%d share %.3f sd %.3f", CounterStatusName(r.status),
                r.number, r.nextNumber, r.share, r.shareSd);
  return text;
}

bool IsBlend(const CounterReading& r) {
  return r.status == CounterStatus::kRead && r.nextNumber >= 0;
}

// What a reading of a frame showing `number` for 1 - share and the next
// number for `share` may say: the pair with a share near the truth, or the
// number the frame mostly shows; for a frame of one number with at most a
// faint ghost of the other, only that number.
bool Right(const CounterReading& r, int number, double share, double shareTolerance) {
  if (r.status != CounterStatus::kRead) return r.number == -1 && r.nextNumber == -1;
  if (IsBlend(r))
    return r.number == number && r.nextNumber == NextCounterNumber(number) &&
           std::abs(r.share - share) <= shareTolerance && share > 0.03 && share < 0.97;
  return std::isnan(r.share) && r.nextNumber == -1 &&
         r.number == (share < 0.5 ? number : NextCounterNumber(number));
}

TEST(CounterBlend, ReadsBlendsWithTheirShare) {
  struct Size {
    double stripWidth, shareTolerance;
  };
  const Size sizes[] = {{200, 0.05}, {60, 0.10}};
  const int numbers[] = {41, 999, 9999, 9, 5837};
  const double shares[] = {0.1, 0.3, 0.5, 0.7, 0.9};
  const int qualities[] = {0, 75};
  std::printf("%5s %4s %8s %8s %9s %9s\n", "strip", "JPEG", "pairs", "found", "max err",
              "max err/sd");
  for (const Size& size : sizes) {
    for (const int quality : qualities) {
      int pairs = 0, found = 0, total = 0;
      double worst = 0, worstInSd = 0;
      for (const int number : numbers) {
        for (const double share : shares) {
          CounterView view = Blend(number, share);
          view.stripWidth = size.stripWidth;
          view.jpegQuality = quality;
          view.seed = static_cast<uint32_t>(number + 100 * share);
          const Readings r = Read(view);
          SCOPED_TRACE(std::to_string(number) + " share " + std::to_string(share) + ", strip " +
                       std::to_string(size.stripWidth) + " px, JPEG " + std::to_string(quality));
          ++total;
          // Close to the tick the pair must be seen; near the ends the
          // number the frame mostly shows is as good.
          if (share > 0.2 && share < 0.8) {
            EXPECT_TRUE(IsBlend(r.atStrip)) << Describe(r.atStrip);
          } else {
            EXPECT_EQ(r.atStrip.status, CounterStatus::kRead) << Describe(r.atStrip);
          }
          for (const CounterReading& c : {r.atStrip, r.searched}) {
            EXPECT_TRUE(Right(c, number, share, size.shareTolerance)) << Describe(c);
            if (!IsBlend(c)) continue;
            const double error = std::abs(c.share - share);
            EXPECT_LE(error, 3 * c.shareSd) << Describe(c);
            worst = std::max(worst, error);
            worstInSd = std::max(worstInSd, error / c.shareSd);
          }
          pairs += IsBlend(r.atStrip);
          found += r.searched.status != CounterStatus::kNoStrip;
        }
      }
      std::printf("%5.0f %4d %5d/%-2d %5d/%-2d %9.3f %9.2f\n", size.stripWidth, quality, pairs,
                  total, found, total, worst, worstInSd);
    }
  }
}

// Three numbers in one exposure, numbers not next to each other, a blend
// with part of a cell covered: never a pair, and no number unless one
// clearly dominates the exposure (then the single reading may give it);
// mixed numbers are told from a covered cell.
TEST(CounterBlend, RefusesWhatIsNotATwoNumberBlend) {
  // `dominant`: the number the single reading may give, or -1. `status`: what
  // a 200 px strip read where it is must say when no number is given.
  struct Case {
    const char* name;
    int number;
    std::vector<CounterView::Shown> others;
    int dominant;
    CounterStatus status;
    bool covered;
  };
  const CounterStatus mixed = CounterStatus::kMixed, unsure = CounterStatus::kUnsure;
  const Case cases[] = {
      {"three numbers, 0.3 / 0.4 / 0.3", 5836, {{5837, 0.4}, {5838, 0.3}}, -1, mixed, false},
      {"three numbers across a carry", 998, {{999, 0.5}, {1000, 0.25}}, -1, mixed, false},
      {"three numbers, 0.15 / 0.7 / 0.15", 41, {{42, 0.7}, {43, 0.15}}, 42, mixed, false},
      {"three numbers, 0.4 / 0.45 / 0.15", 1233, {{1234, 0.45}, {1235, 0.15}}, -1, mixed, false},
      {"three numbers, 0.4 / 0.45 / 0.15 at a carry",
       1238,
       {{1239, 0.45}, {1240, 0.15}},
       -1,
       mixed,
       false},
      {"N with N + 2", 5836, {{5838, 0.5}}, -1, mixed, false},
      {"N with N + 2, 0.3", 47, {{49, 0.3}}, 47, mixed, false},
      {"N with N + 10", 4711, {{4721, 0.5}}, -1, mixed, false},
      {"N with N - 1 and N + 1: no two digits fit the last cell",
       3303,
       {{3302, 0.3}, {3304, 0.3}},
       -1,
       unsure,
       false},
      {"N with a random M", 1234, {{8071, 0.5}}, -1, mixed, false},
      {"N with a random M, 0.3", 6254, {{6931, 0.3}}, -1, mixed, false},
      {"a blend with the last cell half covered", 5837, {{5838, 0.5}}, -1, unsure, true},
  };
  for (const double stripWidth : {200.0, 80.0}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", strip " + std::to_string(stripWidth) + " px");
      CounterView view;
      view.number = c.number;
      view.alsoShown = c.others;
      view.stripWidth = stripWidth;
      view.noiseSigma = 2;
      view.blurSigma = 0.5;
      if (c.covered) {
        view.coverLeft = 530, view.coverRight = 688;
        view.coverTop = 120, view.coverBottom = 256;
      }
      const Readings r = Read(view);
      for (const CounterReading& reading : {r.atStrip, r.searched}) {
        EXPECT_FALSE(IsBlend(reading)) << Describe(reading);
        if (reading.status == CounterStatus::kRead) {
          EXPECT_EQ(reading.number, c.dominant) << Describe(reading);
        } else {
          EXPECT_EQ(reading.number, -1);
        }
      }
      if (stripWidth == 200 && r.atStrip.status != CounterStatus::kRead) {
        EXPECT_EQ(r.atStrip.status, c.status) << Describe(r.atStrip);
      }
    }
  }
}

// A ghost of a few percent: the number the frame shows, or nothing; never
// the number that is only a ghost.
TEST(CounterBlend, AGhostIsNotTheNextNumber) {
  std::mt19937 random(7);
  for (const double stripWidth : {200.0, 60.0}) {
    for (const double share : {0.02, 0.98}) {
      for (int i = 0; i < 6; ++i) {
        const int number = i == 0   ? 9999
                           : i == 1 ? 999
                                    : std::uniform_int_distribution<>(0, 9998)(random);
        CounterView view = Blend(number, share);
        view.stripWidth = stripWidth;
        view.jpegQuality = i % 2 ? 75 : 0;
        view.seed = static_cast<uint32_t>(i + 1);
        const int shows = share < 0.5 ? number : NextCounterNumber(number);
        SCOPED_TRACE(std::to_string(number) + " share " + std::to_string(share));
        const Readings r = Read(view);
        for (const CounterReading& c : {r.atStrip, r.searched}) {
          if (c.status == CounterStatus::kRead) {
            EXPECT_EQ(c.number, shows) << Describe(c);
          }
        }
      }
    }
  }
}

// A recording whose frames straddle ticks: each blend is read where the
// strip was, without searching the picture again.
TEST(CounterBlend, StreamReadsBlendsWhereTheStripIs) {
  CounterStream stream;
  stream.templates = &BuiltInDigitTemplates();
  const double shares[] = {0, 0.35, 0.7, 0, 0.5, 0.25};
  for (int frame = 0; frame < 6; ++frame) {
    CounterView view = Blend(9997 + frame, shares[frame]);
    view.number %= 10000;
    view.alsoShown[0].number = NextCounterNumber(view.number);
    view.stripWidth = 170;
    view.seed = static_cast<uint32_t>(frame + 1);
    const std::vector<uint8_t> rgb = RenderCounterView(view);
    const CounterReading r = ReadCounterInStream(&stream, rgb.data(), view.width, view.height);
    SCOPED_TRACE("frame " + std::to_string(frame));
    EXPECT_EQ(r.number, view.number) << Describe(r);
    EXPECT_EQ(IsBlend(r), shares[frame] > 0) << Describe(r);
    EXPECT_TRUE(stream.stripKnown);
  }
}

// A camera whose response bends the light (level = light^gamma) bends the
// share fitted at gamma 1; of the fits for other responses, the one with the
// least misfit is the right kind of response and gives the share back.
TEST(CounterBlend, ResponseFitsFollowTheCamera) {
  for (const double gamma : {1.0, 0.45}) {
    for (const double share : {0.25, 0.65}) {
      for (const int number : {999, 5837}) {
        CounterView view = Blend(number, share);
        view.gamma = gamma;
        SCOPED_TRACE(std::to_string(number) + " share " + std::to_string(share) + ", gamma " +
                     std::to_string(gamma));
        const CounterReading r = Read(view).atStrip;
        ASSERT_TRUE(IsBlend(r)) << Describe(r);
        EXPECT_EQ(r.blendByResponse[0].share, r.share);
        int best = 0;
        for (int i = 1; i < kBlendResponses; ++i) {
          if (r.blendByResponse[i].misfit < r.blendByResponse[best].misfit) best = i;
        }
        EXPECT_EQ(best == 0, gamma == 1) << "least misfit at gamma " << kBlendResponseGammas[best];
        EXPECT_NEAR(r.blendByResponse[best].share, share, 0.04);
      }
    }
  }
}

// Many random views of random blends, single numbers and ghosts: zero wrong
// readings.
TEST(CounterBlend, NoWrongReadingOverManyRandomBlends) {
  std::mt19937 random(2026);
  const auto uniform = [&](double low, double high) {
    return std::uniform_real_distribution<double>(low, high)(random);
  };
  int read = 0, pairs = 0, blends = 0, pairsAtStrip = 0, wrong = 0, total = 0;
  for (int i = 0; i < 300; ++i) {
    CounterView view;
    // Numbers near carries often.
    const int kinds[] = {9, 99, 999, 9999};
    view.number = i % 4 == 0 ? kinds[(i / 4) % 4] - std::uniform_int_distribution<>(0, 1)(random)
                             : std::uniform_int_distribution<>(0, 9999)(random);
    const int pick = std::uniform_int_distribution<>(0, 9)(random);
    const double share = pick < 2    ? pick
                         : pick == 2 ? uniform(0, 0.05)
                         : pick == 3 ? uniform(0.95, 1)
                                     : uniform(0.05, 0.95);
    view.alsoShown = {{NextCounterNumber(view.number), share}};
    view.yaw = uniform(-35, 35);
    view.pitch = uniform(-25, 25);
    view.roll = uniform(-8, 8);
    view.stripWidth = uniform(60, 280);
    view.centreX = uniform(150, 170);
    view.centreY = uniform(105, 135);
    view.blurSigma = uniform(0, 1.3);
    view.noiseSigma = uniform(0, 8);
    view.gradient = uniform(-0.4, 0.4);
    view.jpegQuality = std::uniform_int_distribution<int>(40, 95)(random);
    view.gamma = i % 5 == 0 ? uniform(0.45, 1) : 1;
    view.clutter = i % 3 == 0;
    view.seed = static_cast<uint32_t>(i + 1);
    const bool blend = share > 0.05 && share < 0.95;
    blends += blend;
    const Readings r = Read(view);
    pairsAtStrip += blend && IsBlend(r.atStrip);
    for (const CounterReading& c : {r.atStrip, r.searched}) {
      ++total;
      read += c.status == CounterStatus::kRead;
      pairs += IsBlend(c);
      const bool right = Right(c, view.number, share, 0.1);
      wrong += !right;
      EXPECT_TRUE(right) << "view " << i << ": " << view.number << " share " << share << ", "
                         << Describe(c);
    }
  }
  std::printf(
      "random blends: %d readings (%d of blended frames), %d read, %d as pairs (%d of the %d "
      "blended frames read where the strip is), %d wrong\n",
      total, 2 * blends, read, pairs, pairsAtStrip, blends, wrong);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
