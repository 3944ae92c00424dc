#include "synthetic/demo_camera.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

SyntheticScene DemoScene(std::vector<LineSegment> lines) {
  SyntheticScene scene;
  scene.lines = std::move(lines);
  scene.blurSigma = 0.5f;
  scene.noiseSigma = 1.5f;
  return scene;
}

CameraPose DemoCameraPose(long long frame, int width) {
  CameraPose pose = CameraPathPose(CameraPath{}, static_cast<double>(frame) / kDemoFramesPerSecond);
  pose.focal *= static_cast<float>(width) / 320.0f;
  return pose;
}

namespace {

// An ellipse of semi-axes `along` (in the direction (ux, uy)) and `across`.
struct Ellipse {
  float cx, cy, ux, uy, along, across;
  bool Contains(float x, float y) const {
    const float dx = x - cx, dy = y - cy;
    const float a = (dx * ux + dy * uy) / along, b = (dy * ux - dx * uy) / across;
    return a * a + b * b <= 1.0f;
  }
};

Ellipse Tilted(float cx, float cy, float degrees, float along, float across) {
  // Upright (along the picture's y axis, up) turned by `degrees` to the left.
  const float radians = degrees * 3.14159265f / 180.0f;
  return {cx, cy, -std::sin(radians), std::cos(radians), along, across};
}

}  // namespace

void CoverPatternWithHand(const SyntheticScene& scene, const CameraPose& pose, int width,
                          int height, uint8_t* rgb) {
  // The pattern's extent in the picture.
  float minX = 1e9f, minY = 1e9f, maxX = -1e9f, maxY = -1e9f;
  for (const LineSegment& line : scene.lines) {
    for (const float* end : {&line.x1, &line.x2}) {
      float x = 0, y = 0;
      if (!ProjectModelPoint(pose, width, height, end[0], end[1], &x, &y)) continue;
      minX = std::min(minX, x);
      maxX = std::max(maxX, x);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y);
    }
  }
  if (minX > maxX) return;  // nothing of the pattern in front of the camera
  // The palm's ellipse passes outside the corners of that extent (with a few
  // pixels to spare for the lines' width and blur); the fingers reach up
  // from its top edge and the thumb from its left.
  const float cx = (minX + maxX) / 2, cy = (minY + maxY) / 2;
  const float a = (maxX - minX) / 2 * 1.45f + 4, b = (maxY - minY) / 2 * 1.45f + 4;
  const float finger = a * 0.17f;
  const Ellipse parts[] = {
      {cx, cy, 0, 1, b, a},
      Tilted(cx - a * 0.55f, cy + b * 1.15f, 14, b * 0.55f, finger),
      Tilted(cx - a * 0.18f, cy + b * 1.30f, 4, b * 0.65f, finger),
      Tilted(cx + a * 0.18f, cy + b * 1.30f, -4, b * 0.65f, finger),
      Tilted(cx + a * 0.55f, cy + b * 1.12f, -14, b * 0.5f, finger * 0.9f),
      Tilted(cx - a * 0.95f, cy + b * 0.25f, 50, b * 0.55f, finger * 1.1f),
  };
  for (int y = 0; y < height; ++y) {
    // Lit from above: a gentle fall of brightness down the hand, far below
    // the edge threshold from one pixel to the next.
    const float shade = 0.8f + 0.2f * static_cast<float>(y) / static_cast<float>(height);
    const uint8_t skin[3] = {static_cast<uint8_t>(224 * shade), static_cast<uint8_t>(172 * shade),
                             static_cast<uint8_t>(140 * shade)};
    for (int x = 0; x < width; ++x) {
      bool inside = false;
      for (const Ellipse& part : parts)
        inside = inside || part.Contains(static_cast<float>(x), static_cast<float>(y));
      if (!inside) continue;
      uint8_t* pixel = rgb + (static_cast<size_t>(y) * width + x) * 3;
      pixel[0] = skin[0];
      pixel[1] = skin[1];
      pixel[2] = skin[2];
    }
  }
}

long long DemoFrameDueMicros(const DemoClock& clock, long long frame) {
  return static_cast<long long>(std::floor(
      clock.offsetMs * 1000.0 + static_cast<double>(frame) * 1e6 / clock.framesPerSecond));
}

long long DemoFrameAt(const DemoClock& clock, long long micros) {
  long long frame = static_cast<long long>(std::floor(
      (static_cast<double>(micros) - clock.offsetMs * 1000.0) * clock.framesPerSecond / 1e6));
  // The rounding of the two directions must agree: frame k is the moment's
  // exactly from its due time on.
  while (DemoFrameDueMicros(clock, frame + 1) <= micros)
    ++frame;
  while (frame > 0 && DemoFrameDueMicros(clock, frame) > micros)
    --frame;
  return frame;
}

bool DemoFrameDropped(double probability, uint32_t seed, RigSide side, long long frame) {
  if (!(probability > 0)) return false;
  uint64_t z = (static_cast<uint64_t>(seed) << 32) ^ static_cast<uint64_t>(frame) ^
               (static_cast<uint64_t>(side) << 63);
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) / 9007199254740992.0 < probability;
}

namespace {

// The mount looks down at the middle between the pattern and the screen,
// from far enough to keep both in view along the whole path.
CameraPath RigPath() {
  CameraPath path;
  path.centerX = 100.0f;
  path.centerY = 20.0f;
  path.distance = 560.0f;
  path.swingX = 25.0f;
  path.swingY = 15.0f;
  return path;
}

}  // namespace

CounterScreen RigCounterScreen(std::shared_ptr<const DigitPictures> digits) {
  CounterScreen screen;
  screen.width = 150.0f;
  screen.minX = 100.0f - screen.width / 2;
  screen.minY = -110.0f;
  screen.digits = std::move(digits);
  return screen;
}

SyntheticScene RigScene(std::vector<LineSegment> lines, std::shared_ptr<const DigitPictures> digits,
                        RigSide side) {
  SyntheticScene scene = DemoScene(std::move(lines));
  scene.counterScreen = RigCounterScreen(std::move(digits));
  scene.noiseSeed = side == RigSide::kLeft ? 1 : 2;
  return scene;
}

CameraPose RigCameraPose(RigSide side, double seconds, int width) {
  const float scale = static_cast<float>(width) / 320.0f;
  CameraPose left = CameraPathPose(RigPath(), seconds);
  left.focal *= scale;
  if (side == RigSide::kLeft) return left;
  // The left camera's centre is -R^T T; its x axis and optical axis are the
  // first and last rows of R.
  const float* r = left.rotation;
  const float* t = left.translation;
  float eye[3], axis[3];
  for (int i = 0; i < 3; ++i) {
    eye[i] = -(r[i] * t[0] + r[3 + i] * t[1] + r[6 + i] * t[2]);
    axis[i] = r[6 + i];
  }
  const float along = -eye[2] / axis[2];
  const float target[3] = {eye[0] + along * axis[0], eye[1] + along * axis[1], 0.0f};
  const float rightEye[3] = {eye[0] + kRigBaseline * r[0], eye[1] + kRigBaseline * r[1],
                             eye[2] + kRigBaseline * r[2]};
  return LookAtPose(left.focal, rightEye, target);
}
