// The camera clock and the pairing on readings generated from exact clocks
// (no pictures): a camera takes frame k at start + k x period for an
// exposure of e ms, and the counter shows floor(t / 20) mod 10000.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tools/sync/camera_clock.h"
#include "tools/sync/clock_pairing.h"

namespace {

struct Camera {
  double fps = 30;
  double ppm = 0;  // the camera's clock runs this fast
  double exposureMs = 6;
  double startMs = 1000;
  double seconds = 20;
  double dropShare = 0, repeatShare = 0, unreadShare = 0;
  bool blends = true;  // false: the reader leaves blended frames unread
  bool pictureChangeKnown = false;
  unsigned seed = 1;
  double PeriodMs() const { return 1000 / fps / (1 + ppm * 1e-6); }
};

struct Recording {
  std::vector<FrameObservation> frames;
  std::vector<long long> camera;  // per frame, counted from the first frame's
  std::vector<double> middleMs;   // per frame, the true middle of its exposure
  std::vector<int> dropAfter;     // one entry per camera frame lost after that frame
  std::vector<int> repeats;       // frames showing the camera frame before again
};

// What the counter shows over the exposure [s, s + e]: one number when the
// exposure falls within one tick (a neighbour's share under 5 % does not
// show), a blend of N and N + 1 with the share after the tick when it
// straddles one, nothing readable across two ticks.
FrameObservation Observe(double s, double e, bool blends, std::mt19937* random) {
  FrameObservation o;
  const long long first = static_cast<long long>(std::floor(s / kCounterTickMs));
  const long long last = static_cast<long long>(std::floor((s + e) / kCounterTickMs));
  const auto number = [](long long tick) { return static_cast<int>(tick % kCounterModulus); };
  if (last == first) {
    o.kind = FrameObservation::Kind::kSingle;
    o.number = number(first);
    return o;
  }
  if (last > first + 1) return o;
  const double share = (s + e - last * kCounterTickMs) / e;
  if (share < 0.05 || share > 0.95) {
    o.kind = FrameObservation::Kind::kSingle;
    o.number = number(share < 0.05 ? first : last);
    return o;
  }
  if (!blends) return o;
  std::normal_distribution<double> noise(0, 0.02);
  o.kind = FrameObservation::Kind::kBlend;
  o.number = number(first);
  o.nextNumber = number(last);
  o.share = std::clamp(share + noise(*random), 0.0, 1.0);
  o.shareSd = 0.03;
  return o;
}

Recording Record(const Camera& cam) {
  Recording r;
  std::mt19937 random(cam.seed);
  std::uniform_real_distribution<double> uniform(0, 1);
  const double period = cam.PeriodMs();
  const int count = static_cast<int>(cam.seconds * cam.fps);
  long long lastKept = -1;
  for (int k = 0; k < count; ++k) {
    if (k > 0 && k + 1 < count && uniform(random) < cam.dropShare) continue;
    const double s = cam.startMs + k * period;
    FrameObservation o = Observe(s, cam.exposureMs, cam.blends, &random);
    if (uniform(random) < cam.unreadShare) o = FrameObservation();
    if (cam.pictureChangeKnown) o.pictureChange = 5 + uniform(random);
    const int copies = k > 0 && uniform(random) < cam.repeatShare ? 2 : 1;
    for (int copy = 0; copy < copies; ++copy) {
      if (lastKept >= 0 && k > lastKept + 1 && copy == 0) {
        for (long long lost = lastKept + 1; lost < k; ++lost)
          r.dropAfter.push_back(static_cast<int>(r.frames.size()) - 1);
      }
      if (copy == 1) {
        r.repeats.push_back(static_cast<int>(r.frames.size()));
        if (cam.pictureChangeKnown) o.pictureChange = 0;
      }
      r.frames.push_back(o);
      r.camera.push_back(k);
      r.middleMs.push_back(s + cam.exposureMs / 2);
    }
    lastKept = k;
  }
  for (long long& c : r.camera)
    c -= r.camera.front();
  return r;
}

struct Score {
  double rateError = 0;  // relative
  bool covered = false;
  int dropsTrue = 0, dropsFound = 0, dropsExact = 0, dropsInSpan = 0, dropsWrong = 0;
  int repeatsTrue = 0, repeatsFound = 0, repeatsRight = 0;
  int framesPlaced = 0, framesRight = 0;
  double timeErrorP95 = 0;
  std::string text;
};

Score Check(const Camera& cam, const Recording& r, const CameraClock& c) {
  Score s;
  const double period = cam.PeriodMs();
  s.rateError = std::fabs(c.periodMs - period) / period;
  s.covered = std::fabs(c.periodMs - period) <= c.periodError95Ms;
  s.dropsTrue = static_cast<int>(r.dropAfter.size());
  std::multiset<int> truth(r.dropAfter.begin(), r.dropAfter.end());
  for (const ClockDrop& d : c.drops) {
    s.dropsFound += d.missing;
    if (d.exact) {
      const int there = static_cast<int>(truth.count(d.afterFrame));
      const int right = std::min(there, d.missing);
      s.dropsExact += right;
      s.dropsWrong += d.missing - right;
    } else {
      int inside = 0;
      for (int t : r.dropAfter)
        inside += t >= d.afterFrame && t < d.beforeFrame;
      s.dropsInSpan += std::min(inside, d.missing);
      s.dropsWrong += d.missing - std::min(inside, d.missing);
    }
  }
  s.repeatsTrue = static_cast<int>(r.repeats.size());
  s.repeatsFound = static_cast<int>(c.repeats.size());
  for (int f : c.repeats)
    s.repeatsRight += std::count(r.repeats.begin(), r.repeats.end(), f) > 0;
  std::vector<double> errors;
  for (size_t i = 0; i < r.frames.size(); ++i) {
    if (c.cameraFrame[i] == kNoCameraFrame) continue;
    ++s.framesPlaced;
    s.framesRight += c.cameraFrame[i] == r.camera[i];
    errors.push_back(std::fabs(std::remainder(c.exposureMiddleMs[i] - r.middleMs[i], 200000.0)));
  }
  std::sort(errors.begin(), errors.end());
  if (!errors.empty()) s.timeErrorP95 = errors[errors.size() * 95 / 100];
  char buffer[400];
  std::snprintf(buffer, sizeof buffer,
                "fps %g ppm %g e %g blends %d: rate err %.4f%% (95%% %.4f%%) exposure %.1f+-%.1f, "
                "drops %d true, %d found (%d exact, %d in span, %d wrong), repeats %d true, %d "
                "found (%d right), frames placed %d right %d of %zu, time err p95 %.2f ms, "
                "withdrawn %zu, read %d+%d",
                cam.fps, cam.ppm, cam.exposureMs, cam.blends, 100 * s.rateError,
                100 * c.periodError95Ms / period, c.exposureMs, c.exposureSdMs, s.dropsTrue,
                s.dropsFound, s.dropsExact, s.dropsInSpan, s.dropsWrong, s.repeatsTrue,
                s.repeatsFound, s.repeatsRight, s.framesPlaced, s.framesRight, r.frames.size(),
                s.timeErrorP95, c.inconsistent.size(), c.framesSingle, c.framesBlended);
  s.text = buffer;
  return s;
}

Camera Realistic(double fps, double ppm, double e, bool blends) {
  Camera cam;
  cam.fps = fps;
  cam.ppm = ppm;
  cam.exposureMs = e;
  cam.blends = blends;
  cam.dropShare = 0.02;
  cam.repeatShare = 0.01;
  cam.unreadShare = 0.05;
  // Across the counter's wrap, a phase per rate.
  cam.startMs = 9990 * kCounterTickMs - 300 + fps;
  cam.seed = static_cast<unsigned>(fps * 100 + e + ppm + 7 * blends);
  return cam;
}

// Whether the clock holds its goals on one recording: the rate within
// 0.05 % and inside its own 95 % interval, every lost frame found (exactly
// where the frames on both sides were read and tell it, else in a span that
// holds it), no frame lost that was not, and the frames on the camera's
// clock.
void ExpectGoals(const Camera& cam, const Recording& r, const CameraClock& c) {
  const Score s = Check(cam, r, c);
  SCOPED_TRACE(s.text);
  ASSERT_TRUE(c.known);
  EXPECT_LE(s.rateError, 0.0005);
  EXPECT_TRUE(s.covered);
  EXPECT_EQ(s.dropsWrong, 0);
  // A frame lost beside a repeated one with no reading between them leaves
  // no trace: the two cancel, and only then may a loss go unseen.
  EXPECT_GE(s.dropsTrue, s.dropsFound);
  EXPECT_LE(s.dropsTrue - s.dropsFound, s.repeatsTrue - s.repeatsFound);
}

// Rates from 1 to 120 fps, clocks 2000 ppm slow to 1500 ppm fast, exposures
// of 2 to 18 ms; 20 s with 2 % lost, 1 % repeated and 5 % unread frames.
// With blends read: up to 30 fps every exposure, above it (several frames
// to a number) the long exposures, whose frames mostly blend; with singles
// only (a reader that leaves blends unread) up to 30 fps where the exposure
// leaves singles to read and the phase moves.
TEST(CameraClock, HoldsItsGoalsOverRatesDriftsAndExposures) {
  for (bool blends : {true, false}) {
    for (double fps : {1.0, 5.0, 12.0, 24.0, 25.0, 29.97, 30.0, 48.0, 60.0, 90.0, 120.0}) {
      for (double ppm : {-2000.0, 0.0, 1500.0}) {
        for (double e : {2.0, 10.0, 18.0}) {
          if (fps > 30 && (!blends || e < 18)) continue;
          if (!blends && (e > 10 || fps == 25)) continue;
          const Camera cam = Realistic(fps, ppm, e, blends);
          const Recording r = Record(cam);
          ExpectGoals(cam, r, FitCameraClock(r.frames));
        }
      }
    }
  }
}

// The 20/30 fps alias: a 30 fps camera whose every third frame straddles a
// tick and is left unread reads 20 frames a second at multiples of 50 ms,
// which a comb of the readings alone cannot tell from 20 fps; the frames
// between them can. And a true 20 fps camera stays 20.
TEST(CameraClock, OneInThreeUnreadIsThirtyFps) {
  for (double fps : {30.0, 20.0}) {
    Camera cam;
    cam.fps = fps;
    cam.exposureMs = 6;
    cam.startMs = 1003;
    cam.blends = false;
    const Recording r = Record(cam);
    int unread = 0;
    for (const FrameObservation& f : r.frames)
      unread += f.kind == FrameObservation::Kind::kUnread;
    if (fps == 30) {
      EXPECT_EQ(unread, static_cast<int>(r.frames.size()) / 3);
    }
    const CameraClock c = FitCameraClock(r.frames);
    ASSERT_TRUE(c.known);
    EXPECT_NEAR(c.FramesPerSecond(), fps, fps * 0.0005);
    EXPECT_TRUE(c.drops.empty());
    EXPECT_TRUE(c.repeats.empty());
    for (size_t i = 0; i < r.frames.size(); ++i)
      EXPECT_EQ(c.cameraFrame[i], r.camera[i]) << i;
  }
}

// Above 50 fps several frames show one number: new frames, not repeats.
// Only the picture repeated (no change at all) is one. (An exposure longer
// than the period: successive blends then give the period and the length
// before any clock.)
TEST(CameraClock, SixtyFpsSharesNumbersWithoutRepeats) {
  Camera cam;
  cam.fps = 60;
  cam.exposureMs = 18;
  cam.ppm = 300;
  cam.pictureChangeKnown = true;
  const Recording plain = Record(cam);
  const CameraClock c = FitCameraClock(plain.frames);
  EXPECT_NEAR(c.FramesPerSecond(), 60 * 1.0003, 60 * 0.0005);
  EXPECT_TRUE(c.repeats.empty());
  EXPECT_TRUE(c.drops.empty());

  cam.repeatShare = 0.02;
  const Recording repeating = Record(cam);
  ASSERT_FALSE(repeating.repeats.empty());
  EXPECT_EQ(FitCameraClock(repeating.frames).repeats, repeating.repeats);
}

// A camera at exactly 30 fps against the counter's 50 Hz sees the same three
// phases all along: with one of them blending (or none read), its
// exposure's length cannot be told from its start.
// The clock says so with the length's range, and every frame's time lies
// within its stated sd.
TEST(CameraClock, FrozenPhaseBoundsTheExposure) {
  for (bool blends : {true, false}) {
    Camera cam;
    cam.exposureMs = 6;  // phases 5, 18.3 (blends) and 11.7 ms in their ticks
    cam.startMs = 1005;
    cam.blends = blends;
    const Recording r = Record(cam);
    const CameraClock c = FitCameraClock(r.frames);
    ASSERT_TRUE(c.known);
    EXPECT_FALSE(c.exposureFromBlends);
    EXPECT_NEAR(c.exposureMs, cam.exposureMs, 2 * c.exposureSdMs);
    EXPECT_NEAR(c.FramesPerSecond(), 30, 30 * 0.0005);
    for (size_t i = 0; i < r.frames.size(); ++i)
      EXPECT_NEAR(c.exposureMiddleMs[i], r.middleMs[i], 2 * c.exposureMiddleSdMs[i]) << i;
  }
}

// ... and with the blends read, their ticks place the frames: each crossed
// its tick at the share of the exposure it shows, whatever the length in
// the range the singles leave. Every phase of a 30 fps camera, exposures
// of 4 to 14 ms: each frame's time within 2 ms, and within 1 ms at the
// median over the phases. (Centred on the singles alone, 6 ms exposures
// were 1.2 ms off at the median and up to 2.7 ms.)
TEST(CameraClock, FrozenPhaseFramesAreTimedByTheTicksTheyCross) {
  for (double e : {4.0, 6.0, 10.0, 14.0}) {
    std::vector<double> worst;
    for (int phase = 0; phase < 20; ++phase) {
      Camera cam;
      cam.exposureMs = e;
      cam.startMs = 1000 + phase;
      const Recording r = Record(cam);
      const CameraClock c = FitCameraClock(r.frames);
      ASSERT_TRUE(c.known) << e << " ms at phase " << phase;
      double error = 0;
      for (size_t i = 0; i < r.frames.size(); ++i)
        error = std::max(error, std::fabs(c.exposureMiddleMs[i] - r.middleMs[i]));
      EXPECT_LE(error, 2.0) << e << " ms at phase " << phase;
      worst.push_back(error);
    }
    std::nth_element(worst.begin(), worst.begin() + worst.size() / 2, worst.end());
    EXPECT_LE(worst[worst.size() / 2], 1.0) << e << " ms";
  }
}

// A phase drifting steadily through one tick, never leaving it: every frame
// blends, the share falling in step with the frame, so any length fits with
// a period of its own (the readings cannot tell a long exposure and a fast
// drift from a short one and a slow drift). The length is left open (once
// the phase leaves the tick, the singles after bound it), and
// the rate's interval and each frame's time honestly carry what that costs
// (at 6 ms, lengths up to the camera's period fit: the rate is known only to
// about 0.1 %).
TEST(CameraClock, SteadyDriftThroughATickLeavesTheLengthOpen) {
  for (double e : {6.0, 10.0, 16.0}) {
    for (bool outOfTheTick : {false, true}) {
      Camera cam;
      cam.fps = 25;
      cam.ppm = 500;  // the phase 0.02 ms earlier each frame, 0.5 ms a second
      cam.exposureMs = e;
      cam.startMs = 1000 + kCounterTickMs - 0.2 * e;  // the share after the tick 0.8 ...
      // ... down to 0.3, or on out of the tick (singles then follow) but not
      // yet into the tick before.
      cam.seconds = outOfTheTick ? 2 * (0.8 * e + (kCounterTickMs - e) / 2) : e;
      const Recording r = Record(cam);
      const CameraClock c = FitCameraClock(r.frames);
      ASSERT_TRUE(c.known) << e;
      if (!outOfTheTick) {
        EXPECT_EQ(c.framesSingle, 0) << e;
      }
      EXPECT_FALSE(c.exposureFromBlends) << e;
      // The length's range holds the truth (the singles bound it through the
      // line each length gives the blends).
      EXPECT_NEAR(c.exposureMs, e, std::sqrt(3.0) * c.exposureSdMs + 0.5) << e;
      const double period = cam.PeriodMs();
      EXPECT_LE(std::fabs(c.periodMs - period), c.periodError95Ms) << e;
      for (size_t i = 0; i < r.frames.size(); i += 10)
        EXPECT_NEAR(c.exposureMiddleMs[i], r.middleMs[i], 2 * c.exposureMiddleSdMs[i])
            << e << " " << i;
    }
  }
}

// A reading no clock explains (a misread) is withdrawn, not changed, and
// costs neither a lost nor a repeated frame.
TEST(CameraClock, InconsistentReadingIsWithdrawn) {
  Camera cam;
  cam.fps = 25;
  cam.exposureMs = 8;
  cam.ppm = 700;
  Recording r = Record(cam);
  int wrong = 200;
  while (r.frames[wrong].kind != FrameObservation::Kind::kSingle)
    ++wrong;
  r.frames[wrong].number = (r.frames[wrong].number + 37) % kCounterModulus;
  const CameraClock c = FitCameraClock(r.frames);
  EXPECT_EQ(c.inconsistent, std::vector<int>{wrong});
  EXPECT_EQ(c.ticks[wrong], kNoTicks);
  EXPECT_EQ(c.cameraFrame[wrong], r.camera[wrong]) << "placed by its neighbours";
  EXPECT_TRUE(c.drops.empty());
  EXPECT_TRUE(c.repeats.empty());
  EXPECT_NEAR(c.FramesPerSecond(), cam.fps * (1 + 700e-6), cam.fps * 0.0005);
}

// Ten minutes of two 30 fps cameras whose clocks differ by 1000 ppm (each
// off nominal, as real clocks are): 600 ms of drift, which pairing by a
// constant offset would get wrong after seconds. Each left frame's pair is right when it is the
// right frame nearest in true exposure time, or one within 20 ms of that which shows the same
// reading (the counter cannot tell the two apart).
TEST(ClockPairing, PairsTenMinutesAtAThousandPpm) {
  Camera leftCam = Realistic(30, 200, 10, true), rightCam = Realistic(30, 1200, 10, true);
  leftCam.seconds = rightCam.seconds = 600;
  leftCam.startMs = 9000 * kCounterTickMs;
  rightCam.startMs = leftCam.startMs + 7;
  rightCam.seed = 2;
  const Recording l = Record(leftCam), r = Record(rightCam);
  // (How long the fit takes is measured where speed is: vistaro-sync-quality
  // --long times this pair rendered; a timed check here failed on a loaded
  // machine.)
  const CameraClock lc = FitCameraClock(l.frames), rc = FitCameraClock(r.frames);
  const PairingSummary p = PairByClocks(lc, rc);
  ASSERT_TRUE(p.driftKnown);
  EXPECT_EQ(p.ratioRight, 1);
  EXPECT_EQ(p.ratioLeft, 1);
  const double truth = (1 + 1200e-6) / (1 + 200e-6) * 1e6 - 1e6;
  EXPECT_NEAR(p.driftPpm, truth, 50);
  EXPECT_GT(p.driftSdPpm, 0);
  EXPECT_NEAR(p.offsetChangeMs, 600, 40);
  const auto same = [](const FrameObservation& a, const FrameObservation& b) {
    return a.kind == b.kind && a.number == b.number && a.nextNumber == b.nextNumber;
  };
  int pairs = 0, right = 0;
  for (const FramePair& pair : p.pairs) {
    const double t = l.middleMs[pair.left];
    const auto nearest =
        std::min_element(r.middleMs.begin(), r.middleMs.end(),
                         [&](double a, double b) { return std::fabs(a - t) < std::fabs(b - t); }) -
        r.middleMs.begin();
    if (std::fabs(r.middleMs[nearest] - t) > rc.periodMs) continue;  // outside the right's run
    ++pairs;
    if (pair.right < 0) continue;
    right +=
        pair.right == nearest || (std::fabs(r.middleMs[pair.right] - r.middleMs[nearest]) <= 20 &&
                                  same(r.frames[pair.right], r.frames[nearest]));
  }
  EXPECT_GE(right, 0.99 * pairs) << right << " of " << pairs;
  EXPECT_GT(pairs, 17000);
}

}  // namespace
