// The robust lock's first lock: the camera a homography implies, the two
// frames a first lock needs, the lock lost a moment ago taken up at once,
// and no lock at all on look-alikes of the pattern.
#include "tracker/lock_acquisition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "synthetic/lookalike_scenes.h"
#include "synthetic/tracking_sequences.h"
#include "tests/tracker/test_support.h"
#include "tracker/lock_status.h"
#include "tracker/robust_lock.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const char* const kModels[] = {"modelo.mdl", "models/nine_lines.mdl"};

// The homography of a camera with focal length f and principal point
// (px, py), tilted by `tilt` about the model's X axis and turned by `roll`,
// 600 units from the model's origin.
PlaneHomography CameraHomography(double f, double px, double py, double tilt, double roll) {
  const double ct = std::cos(tilt), st = std::sin(tilt), cr = std::cos(roll), sr = std::sin(roll);
  // R = Rz(roll) Rx(tilt); only its first two columns and t matter.
  const double r1[3] = {cr, sr, 0};
  const double r2[3] = {-sr * ct, cr * ct, st};
  const double t[3] = {-40, 30, 600};
  PlaneHomography g;
  for (int i = 0; i < 3; ++i) {
    const double k = i == 0 ? f : i == 1 ? f : 1;
    const double c = i == 0 ? px : i == 1 ? py : 0;
    g.h[3 * i + 0] = k * r1[i] + c * r1[2];
    g.h[3 * i + 1] = k * r2[i] + c * r2[2];
    g.h[3 * i + 2] = k * t[i] + c * t[2];
  }
  return g;
}

TEST(ClosestCameraTest, FindsTheCameraOfAViewAndNoneForASqueeze) {
  // A centred principal point gives the camera itself, its focal length too
  // once the view is oblique enough to show it. A real camera's principal
  // point is off the centre: still well within the bar, even wide and steep.
  const struct {
    double focal, offsetX, offsetY, tiltDegrees, rollDegrees;
    double maxError;  // and the focal length is checked when the offset is 0
  } cases[] = {
      {400, 0, 0, 30, 10, 1e-6},   {250, 0, 0, 55, 120, 1e-6},    {900, 0, 0, 40, -70, 1e-6},
      {250, 20, 12, 65, 30, 0.08}, {400, -16, 10, 55, 200, 0.08}, {800, 12, -12, 20, 0, 0.08},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.focal);
    const CameraFit fit =
        ClosestCamera(CameraHomography(c.focal, 160 + c.offsetX, 120 + c.offsetY,
                                       c.tiltDegrees * kPi / 180, c.rollDegrees * kPi / 180),
                      320, 240);
    EXPECT_LT(fit.error, c.maxError);
    if (c.offsetX == 0 && c.offsetY == 0) {
      EXPECT_NEAR(fit.focal, c.focal, 1e-3 * c.focal);
    }
  }
  // The model squeezed to a third across, with no perspective to explain
  // it, and a shear: no camera gives these.
  PlaneHomography squeeze;
  squeeze.h[0] = 0.33;
  EXPECT_GT(ClosestCamera(squeeze, 320, 240).error, 0.5);
  PlaneHomography shear;
  shear.h[1] = 0.6;
  EXPECT_GT(ClosestCamera(shear, 320, 240).error, 0.4);
}

class LockAcquisitionTest : public TrackerTest {
 protected:
  // A robust tracker with `model`, as the batch tracker starts one.
  std::vector<LineSegment> Start(const char* model) {
    TrackerInit(kSequenceWidth, kSequenceHeight, SourcePath(model).c_str());
    EXPECT_TRUE(SegmentDetectorReady());
    SetTrackingMode(TrackingMode::kExact);
    SetTrackingMode(TrackingMode::kRobust);
    frame_.resize(kSequenceWidth * kSequenceHeight * 3);
    processed_.resize(frame_.size());
    return segmentDetector.detectorModelLines;
  }
  void TearDown() override {
    SetTrackingMode(TrackingMode::kExact);
    TrackerTest::TearDown();
  }
  // Tracks frame `index` of the named sequence; true when accepted.
  bool Feed(const std::string& sequence, const std::vector<LineSegment>& lines, int index) {
    EXPECT_TRUE(RenderSequenceFrame(sequence, lines, index, frame_.data(), nullptr));
    return Process();
  }
  bool Process() {
    const int flags[3] = {1, 0, 0};
    ProcessLeftFrame(kSequenceWidth, kSequenceHeight, frame_.data(), flags, 25.0f,
                     processed_.data());
    return CurrentLockStatus().accepted;
  }
  std::vector<uint8_t> frame_, processed_;
};

TEST_F(LockAcquisitionTest, AFirstLockWaitsOneFrameALostOneIsTakenUpAtOnce) {
  const std::vector<LineSegment> lines = Start("modelo.mdl");
  // Found in frame 0, confirmed and accepted in frame 1.
  EXPECT_FALSE(Feed("still", lines, 0));
  EXPECT_TRUE(RobustCandidateWaiting());
  EXPECT_TRUE(Feed("still", lines, 1));
  EXPECT_FALSE(RobustCandidateWaiting());
  EXPECT_TRUE(Feed("still", lines, 2));
  // The pattern gone for a few frames (the same view, blank paper), then
  // back where it was: taken up again in its first frame.
  for (int k = 3; k < 8; ++k)
    EXPECT_FALSE(Feed("nopattern_blank", lines, 0)) << k;
  EXPECT_EQ(CurrentLockStatus().state, LockState::kLost);
  EXPECT_TRUE(Feed("still", lines, 8));
  // Gone for longer than a second: a first lock again.
  for (int k = 9; k < 45; ++k)
    Feed("nopattern_blank", lines, 0);
  EXPECT_FALSE(Feed("still", lines, 45));
  EXPECT_TRUE(Feed("still", lines, 46));
  // A candidate that the next frame does not show is dropped.
  SetTrackingMode(TrackingMode::kExact);
  SetTrackingMode(TrackingMode::kRobust);
  EXPECT_FALSE(Feed("still", lines, 0));
  EXPECT_FALSE(Feed("nopattern_blank", lines, 0));
  EXPECT_FALSE(RobustCandidateWaiting());
  EXPECT_FALSE(Feed("still", lines, 1));
  EXPECT_TRUE(Feed("still", lines, 2));
}

// Searching over a picture that does not change, the lock spares most of
// its searches; the pattern coming into view is still found in its first
// frame.
TEST_F(LockAcquisitionTest, AnUnchangingEmptyViewDoesNotHideThePatternWhenItComes) {
  const std::vector<LineSegment> lines = Start("modelo.mdl");
  for (int k = 0; k < 50; ++k)
    EXPECT_FALSE(Feed("lookalike_grid_partial", lines, 0)) << k;
  EXPECT_FALSE(Feed("still", lines, 0));
  EXPECT_TRUE(RobustCandidateWaiting());
  EXPECT_TRUE(Feed("still", lines, 1));
}

// Scenes of every look-alike kind (the named lookalike_ sequences are the
// first nine; robust_tracking_test.cpp runs those), each from a fresh
// tracker: not one frame accepted.
TEST_F(LockAcquisitionTest, NoLockOnLookAlikes) {
  constexpr int kFirstScene = kLookAlikeKinds, kScenes = 4 * kLookAlikeKinds, kFrames = 20;
  for (const char* model : kModels) {
    std::string accepted;
    for (int scene = kFirstScene; scene < kFirstScene + kScenes; ++scene) {
      const std::vector<LineSegment> lines = Start(model);
      for (int k = 0; k < kFrames; ++k) {
        ASSERT_TRUE(RenderLookAlikeFrame(scene, lines, k, frame_.data()));
        if (Process()) accepted += " " + std::to_string(scene) + ":" + std::to_string(k);
      }
      TrackerShutdown();
      trackerState = TrackerState{};
    }
    EXPECT_TRUE(accepted.empty()) << model << " accepted scene:frame" << accepted;
  }
}

}  // namespace
