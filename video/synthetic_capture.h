// The synthetic camera as a capture device: the default pattern seen along a
// smooth camera path, delivered at 30 frames per second.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "video/capture.h"
#include "video/synthetic_camera.h"

// A capture device showing the line model in `modelFile`; nullptr when the
// model cannot be read.
std::unique_ptr<CaptureDriver> MakeSyntheticCapture(const std::string& modelFile);

// What the device renders, for tools that check a picture against the truth:
// frame k is RenderSyntheticFrame(DemoScene(lines), DemoCameraPose(k, width),
// width, height, rgb, k). Frame k is due k / 30 s after the device was
// connected; the camera keeps moving while capture is stopped, as a real
// scene would.
constexpr int kDemoFramesPerSecond = 30;
SyntheticScene DemoScene(std::vector<LineSegment> lines);
CameraPose DemoCameraPose(long long frame, int width);
