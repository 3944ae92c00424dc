// The robust tracking mode held to its targets on the rendered tracking
// sequences, for both line models: from its first lock on it keeps at least
// 98% of the frames, never accepts a pose whose grid lands more than 5 px
// from where the true camera puts it, and accepts nothing where there is no
// pattern. The exact mode, whose behaviour is known, checks the measurement.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "synthetic/tracking_sequences.h"
#include "tests/tracker/test_support.h"
#include "tracker/lock_status.h"
#include "tracker/robust_lock.h"

namespace {

constexpr int kFrames = 120;
constexpr double kLockedShare = 0.98;
constexpr float kWorstErrorPixels = 5.0f;
// A first lock is expected within the first third of a second (it takes two
// frames: found, then confirmed).
constexpr int kFirstLockBy = 10;

const char* const kModels[] = {"modelo.mdl", "models/nine_lines.mdl"};

struct RunResult {
  int frames = 0;  // processed; fewer than asked when the run stopped early
  int firstLock = -1;
  int accepted = 0;
  int missedAfterLock = 0;
  std::vector<int> acceptedFrames;
  std::vector<int> badFrames;  // accepted, error over kWorstErrorPixels
  float worstError = 0;
  std::string stopReason;
};

// Runs the pipeline as the batch tracker does (tracking on, threshold 25)
// over the first `frames` frames of a sequence, from a freshly started
// tracker in `mode`. With `stopWhenHopeless` a pattern sequence stops as soon
// as the lock targets can no longer be met.
RunResult RunSequence(const std::string& model, const TrackingSequence& sequence, TrackingMode mode,
                      int frames, bool stopWhenHopeless) {
  RunResult r;
  TrackerShutdown();
  trackerState = TrackerState{};
  TrackerInit(kSequenceWidth, kSequenceHeight, SourcePath(model).c_str());
  EXPECT_TRUE(SegmentDetectorReady()) << model;
  // A change of mode drops any lock: go through the other one.
  SetTrackingMode(mode == TrackingMode::kExact ? TrackingMode::kRobust : TrackingMode::kExact);
  SetTrackingMode(mode);
  const std::vector<LineSegment> lines = segmentDetector.detectorModelLines;
  std::vector<uint8_t> frame(kSequenceWidth * kSequenceHeight * 3);
  std::vector<uint8_t> processed(frame.size());
  const int flags[3] = {1, 0, 0};
  const float threshold = 25.0f;
  for (int k = 0; k < frames; ++k) {
    CameraPose truth;
    EXPECT_TRUE(RenderSequenceFrame(sequence.name, lines, k, frame.data(), &truth));
    ProcessLeftFrame(kSequenceWidth, kSequenceHeight, frame.data(), flags, threshold,
                     processed.data());
    r.frames = k + 1;
    if (CurrentLockStatus().accepted) {
      if (r.firstLock < 0) r.firstLock = k;
      ++r.accepted;
      r.acceptedFrames.push_back(k);
      Point2D grid[kCalibrationPoints];
      GridPointsInFrame(grid);
      const float error =
          RmsReprojectionError(truth, trackerState.gridModelPoints, grid, kCalibrationPoints);
      if (!(error <= kWorstErrorPixels)) r.badFrames.push_back(k);
      r.worstError = std::max(r.worstError, error);
    } else if (r.firstLock >= 0) {
      ++r.missedAfterLock;
    }
    if (!stopWhenHopeless || !sequence.showsPattern) continue;
    if (r.firstLock < 0 && k + 1 >= kFirstLockBy) {
      r.stopReason = "no lock in the first " + std::to_string(kFirstLockBy) + " frames";
      break;
    }
    if (r.firstLock >= 0 &&
        r.missedAfterLock > static_cast<int>((1 - kLockedShare) * (frames - r.firstLock))) {
      r.stopReason =
          "lost " + std::to_string(r.missedAfterLock) + " frames by frame " + std::to_string(k);
      break;
    }
  }
  SetTrackingMode(TrackingMode::kExact);
  return r;
}

std::string FrameList(const std::vector<int>& frames) {
  std::string text;
  for (size_t i = 0; i < frames.size() && i < 12; ++i)
    text += (i ? " " : "") + std::to_string(frames[i]);
  if (frames.size() > 12) text += " ...";
  return text;
}

class RobustTrackingTest
    : public TrackerTest,
      public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {};

TEST_P(RobustTrackingTest, MeetsItsTargets) {
  const std::string model = std::get<0>(GetParam());
  const TrackingSequence* sequence = FindTrackingSequence(std::get<1>(GetParam()));
  ASSERT_NE(sequence, nullptr);
  const RunResult r = RunSequence(model, *sequence, TrackingMode::kRobust, kFrames, true);
  if (!sequence->showsPattern) {
    EXPECT_EQ(r.accepted, 0) << "accepted frames: " << FrameList(r.acceptedFrames);
    return;
  }
  ASSERT_TRUE(r.stopReason.empty())
      << r.stopReason << "; accepted " << r.accepted << " of " << r.frames;
  ASSERT_GE(r.firstLock, 0);
  EXPECT_LE(r.firstLock, kFirstLockBy);
  const double share = static_cast<double>(r.accepted) / (kFrames - r.firstLock);
  EXPECT_GE(share, kLockedShare) << r.accepted << " of " << kFrames - r.firstLock
                                 << " frames from the first lock at " << r.firstLock;
  EXPECT_TRUE(r.badFrames.empty())
      << r.badFrames.size() << " accepted frames over " << kWorstErrorPixels << " px (worst "
      << r.worstError << "): " << FrameList(r.badFrames);
}

// The sequences through a lens render slowly (every sample through the
// lens): lens_tracking_test.cpp runs shorter stretches of them.
std::vector<std::string> SequenceNames() {
  std::vector<std::string> names;
  for (const TrackingSequence& s : TrackingSequences())
    if (std::string(s.name).rfind("lens_", 0) != 0) names.push_back(s.name);
  return names;
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<std::string, std::string>>& info) {
  std::string model = std::get<0>(info.param);
  model = model.substr(model.rfind('/') + 1);
  model = model.substr(0, model.find('.'));
  return model + "_" + std::get<1>(info.param);
}

INSTANTIATE_TEST_SUITE_P(Sequences, RobustTrackingTest,
                         ::testing::Combine(::testing::ValuesIn(std::vector<std::string>(
                                                std::begin(kModels), std::end(kModels))),
                                            ::testing::ValuesIn(SequenceNames())),
                         CaseName);

class TrackingMeasurementTest : public TrackerTest {};

TEST_F(TrackingMeasurementTest, ExactModeOnAStillCameraLocksAtOnceWithSubPixelError) {
  // The exact lock detects on the first frame and tracks from the second;
  // on a still view its grid lies within a fraction of a pixel of the truth.
  for (const char* model : kModels) {
    SCOPED_TRACE(model);
    const RunResult r =
        RunSequence(model, *FindTrackingSequence("still"), TrackingMode::kExact, 30, false);
    EXPECT_EQ(r.firstLock, 1);
    EXPECT_EQ(r.accepted, 29);
    EXPECT_LT(r.worstError, 0.5f);
  }
}

}  // namespace
