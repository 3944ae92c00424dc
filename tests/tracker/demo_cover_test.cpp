// The demo camera's hand over the pattern: it hides every line of the pattern
// all along the camera's path, at each frame size the camera offers, and the
// tracker finds no lock through it in either mode, and finds it again once the
// hand is gone.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "geometry/line_model.h"
#include "synthetic/demo_camera.h"
#include "tracker/frame_pipeline.h"
#include "tracker/lock_status.h"

namespace {

const std::string kModel = std::string(VISTARO_SOURCE_DIR) + "/modelo.mdl";

std::vector<LineSegment> ModelLines() {
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(kModel.c_str(), lines);
  return count > 0 ? std::vector<LineSegment>(lines, lines + count) : std::vector<LineSegment>();
}

std::vector<uint8_t> DemoFrame(const SyntheticScene& scene, int k, int width, int height,
                               bool covered) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  const CameraPose pose = DemoCameraPose(k, width);
  RenderSyntheticFrame(scene, pose, width, height, rgb.data(), static_cast<uint32_t>(k));
  if (covered) CoverPatternWithHand(scene, pose, width, height, rgb.data());
  return rgb;
}

TEST(DemoCover, HidesEveryLineOfThePatternAlongThePath) {
  const SyntheticScene scene = DemoScene(ModelLines());
  ASSERT_FALSE(scene.lines.empty());
  for (const int width : {320, 640, 160}) {
    const int height = width * 3 / 4;
    // One camera path period (12 s), every 0.4 s.
    for (int k = 0; k < 12 * kDemoFramesPerSecond; k += 12) {
      SCOPED_TRACE(std::to_string(width) + " wide, frame " + std::to_string(k));
      const std::vector<uint8_t> rgb = DemoFrame(scene, k, width, height, true);
      const CameraPose pose = DemoCameraPose(k, width);
      int samples = 0, skin = 0;
      for (const LineSegment& l : scene.lines) {
        for (float t = 0; t <= 1.0f; t += 0.02f) {
          float x = 0, y = 0;
          ProjectModelPoint(pose, width, height, l.x1 + (l.x2 - l.x1) * t, l.y1 + (l.y2 - l.y1) * t,
                            &x, &y);
          // The line's pixel and its neighbours across the stroke.
          for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
              const int px = static_cast<int>(std::lround(x)) + dx;
              const int py = static_cast<int>(std::lround(y)) + dy;
              if (px < 0 || py < 0 || px >= width || py >= height) continue;
              const uint8_t* p = &rgb[(static_cast<size_t>(py) * width + px) * 3];
              ++samples;
              skin += p[0] > p[1] + 20 && p[1] > p[2] + 10;  // the camera's grey has no hue
            }
          }
        }
      }
      EXPECT_GT(samples, 1000);
      EXPECT_EQ(skin, samples);
    }
  }
}

// Ten frames in view, ten behind the hand, ten in view again.
TEST(DemoCover, NoLockThroughTheHandInEitherModeAndTheLockComesBack) {
  TrackerInit(320, 240, kModel.c_str());
  const SyntheticScene scene = DemoScene(ModelLines());
  std::vector<uint8_t> processed(320 * 240 * 3);
  const int flags[3] = {1, 0, 0};
  for (const TrackingMode mode : {TrackingMode::kExact, TrackingMode::kRobust}) {
    SCOPED_TRACE(mode == TrackingMode::kExact ? "exact" : "robust");
    SetTrackingMode(mode);
    for (int k = 0; k < 30; ++k) {
      const bool covered = k >= 10 && k < 20;
      const std::vector<uint8_t> rgb = DemoFrame(scene, k, 320, 240, covered);
      ProcessLeftFrame(320, 240, rgb.data(), flags, 25.0f, processed.data());
      const LockStatus& lock = CurrentLockStatus();
      if (k == 9 || k == 29) {
        EXPECT_EQ(lock.state, LockState::kLocked) << "frame " << k;
      }
      if (covered) {
        EXPECT_FALSE(lock.accepted) << "frame " << k;
        EXPECT_EQ(lock.state, LockState::kLost) << "frame " << k;
      }
    }
  }
  SetTrackingMode(TrackingMode::kExact);
  TrackerShutdown();
}

}  // namespace
