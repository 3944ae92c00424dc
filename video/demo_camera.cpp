/*
 * Sets the blur and noise of the demo scene and turns a frame number into a camera pose.
 */
#include "video/demo_camera.h"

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
  // At width 640 the focal length doubles.
  pose.focal *= static_cast<float>(width) / 320.0f;
  return pose;
}
