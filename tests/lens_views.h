// Views of the pattern for lens calibration, with exact truth: the camera
// on a ring of tilts around the pattern's middle, the pattern filling most
// of the picture, rendered through a distorting lens.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "synthetic/synthetic_camera.h"

// `count` poses looking at the middle of the model's extent, tilted from 5 to
// `maxTiltDegrees` in turning directions, at distances that make the
// pattern about `fill` of the picture's width.
inline std::vector<CameraPose> LensViewPoses(int count, float focal, float k1, float k2, int width,
                                             float extentX, float extentY, float maxTiltDegrees,
                                             float fill, uint32_t seed) {
  std::mt19937 random(seed);
  const auto uniform = [&](double lo, double hi) {
    return lo + (hi - lo) * (static_cast<double>(random()) / 4294967296.0);
  };
  std::vector<CameraPose> poses;
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < count; ++i) {
    const double tilt = (5 + (maxTiltDegrees - 5) * uniform(0, 1)) * pi / 180;
    const double turn = 2 * pi * (i + uniform(0, 0.5)) / count;
    const double distance = focal * extentX / (fill * width) * uniform(0.9, 1.1);
    const float target[3] = {0.5f * extentX + static_cast<float>(uniform(-10, 10)),
                             0.5f * extentY + static_cast<float>(uniform(-10, 10)), 0};
    const float eye[3] = {
        static_cast<float>(target[0] + distance * std::sin(tilt) * std::cos(turn)),
        static_cast<float>(target[1] + distance * std::sin(tilt) * std::sin(turn)),
        static_cast<float>(-distance * std::cos(tilt))};
    CameraPose pose = LookAtPose(focal, eye, target);
    pose.k1 = k1;
    pose.k2 = k2;
    poses.push_back(pose);
  }
  return poses;
}
