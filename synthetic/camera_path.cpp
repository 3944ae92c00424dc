#include <cmath>

#include "synthetic/synthetic_camera.h"

namespace {
constexpr double kTwoPi = 6.283185307179586476925286766559;
}  // namespace

// A Lissajous orbit: integer frequency ratios keep the whole path periodic in
// `periodSeconds`, and sines keep it smooth. The camera sits on the Z < 0 side
// of the model plane, so the model appears with the picture's turning sense.
CameraPose CameraPathPose(const CameraPath& path, double seconds) {
  // A non-positive period freezes the camera rather than dividing by zero.
  const double phase = path.periodSeconds > 0 ? kTwoPi * seconds / path.periodSeconds : 0.0;
  const double eye[3] = {
      path.centerX + path.swingX * std::sin(phase),
      path.centerY + path.swingY * std::sin(2 * phase + 0.7),
      // Slight breathing: the pattern grows and shrinks by a few percent.
      -path.distance * (1 + 0.05 * std::sin(3 * phase + 1.3)),
  };
  // The looked-at point drifts a little, so the pattern does not stay pinned
  // to the picture centre.
  const double target[3] = {
      path.centerX + 0.1 * path.swingX * std::sin(3 * phase + 2.1),
      path.centerY + 0.1 * path.swingY * std::sin(phase + 0.4),
      0.0,
  };
  const float eyeF[3] = {static_cast<float>(eye[0]), static_cast<float>(eye[1]),
                         static_cast<float>(eye[2])};
  const float targetF[3] = {static_cast<float>(target[0]), static_cast<float>(target[1]), 0.0f};
  return LookAtPose(path.focal, eyeF, targetF);
}
