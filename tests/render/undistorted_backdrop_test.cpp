// The left picture taken through the lens into the lock's ideal picture:
// a frame rendered through a lens, made undistorted, is the pinhole frame of
// the same camera (the pattern's straight lines where the overlay draws them).
#include "render/undistorted_backdrop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "synthetic/synthetic_camera.h"
#include "tracker/lock_status.h"
#include "tracker/tracker_state.h"

namespace {

constexpr int kW = 320, kH = 240;

SyntheticScene Pattern() {
  SyntheticScene scene;
  scene.lines = {{0, 0, 200, 0},   {0, 150, 200, 150},   {0, 90, 100, 90},  {0, 0, 0, 150},
                 {60, 0, 60, 150}, {130, 100, 130, 150}, {200, 0, 200, 150}};
  return scene;
}

CameraPose Camera(float k1, float k2) {
  const float eye[3] = {60, -40, -330}, target[3] = {100, 75, 0};
  CameraPose pose = LookAtPose(350, eye, target);
  pose.k1 = k1;
  pose.k2 = k2;
  return pose;
}

// Mean absolute difference over the pixels both pictures hold (the
// backdrop is black where the frame does not reach).
double MeanDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b,
                      const std::vector<uint8_t>& mask) {
  double sum = 0;
  int count = 0;
  for (size_t i = 0; i < a.size(); i += 3) {
    if (mask[i] == 0 && mask[i + 1] == 0 && mask[i + 2] == 0) continue;
    sum += std::abs(a[i] - b[i]);
    ++count;
  }
  return count ? sum / count : 1e9;
}

TEST(UndistortedBackdropTest, AFrameThroughTheLensBecomesThePinholeFrame) {
  const SyntheticScene scene = Pattern();
  std::vector<uint8_t> pinhole(kW * kH * 3), bent(pinhole.size());
  RenderSyntheticFrame(scene, Camera(0, 0), kW, kH, pinhole.data(), 0);
  for (const auto& [k1, k2] : std::vector<std::pair<float, float>>{{-0.22f, 0.05f}, {0.1f, 0}}) {
    SCOPED_TRACE(k1);
    RenderSyntheticFrame(scene, Camera(k1, k2), kW, kH, bent.data(), 0);
    PictureLens lens = PinholeLens(kW, kH, 350);
    lens.k1 = k1;
    lens.k2 = k2;
    UndistortedBackdrop backdrop;
    MakeUndistortedBackdrop(lens, bent.data(), kW, kH, &backdrop);
    ASSERT_EQ(backdrop.picture.size(), pinhole.size());
    const double straightened = MeanDifference(backdrop.picture, pinhole, backdrop.picture);
    const double asShot = MeanDifference(bent, pinhole, backdrop.picture);
    // Bilinear resampling blurs the lines' edges a little; the lens moves
    // them by pixels.
    EXPECT_LT(straightened, 2.0) << "as shot " << asShot;
    EXPECT_GT(asShot, 3 * straightened);
    // The same lens again: the map is kept, the picture the same.
    const std::vector<uint8_t> first = backdrop.picture;
    const int32_t* map = backdrop.source.data();
    MakeUndistortedBackdrop(lens, bent.data(), kW, kH, &backdrop);
    EXPECT_EQ(backdrop.source.data(), map);
    EXPECT_EQ(backdrop.picture, first);
  }
}

// The augmented view's backdrop is the frame itself unless the robust lock
// looks through a lens that bends lines: exact mode, and robust mode with a
// pinhole lens, draw the camera's picture as it came.
TEST(UndistortedBackdropTest, TheFrameItselfUnlessTheRobustLockSeesABendingLens) {
  trackerState.imageWidth = kW;
  trackerState.imageHeight = kH;
  std::vector<uint8_t> frame(kW * kH * 3, 77);
  UndistortedBackdrop backdrop;
  SetTrackingMode(TrackingMode::kExact);
  EXPECT_EQ(AugmentedViewBackdrop(frame.data(), kW, kH, &backdrop), frame.data());
  SetTrackingMode(TrackingMode::kRobust);
  EXPECT_EQ(AugmentedViewBackdrop(frame.data(), kW, kH, &backdrop), frame.data());
  SetTrackingMode(TrackingMode::kExact);
  EXPECT_TRUE(backdrop.picture.empty());
}

}  // namespace
