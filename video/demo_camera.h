// The demo camera: the default pattern seen along a smooth camera path at
// 30 frames per second, lightly blurred and noisy like a real camera. The
// synthetic capture device shows it; tools that check a picture against the
// truth, and the benchmarks, render the same frames.
#pragma once

#include <vector>

#include "video/synthetic_camera.h"

constexpr int kDemoFramesPerSecond = 30;

// Frame k is RenderSyntheticFrame(DemoScene(lines), DemoCameraPose(k, width),
// width, height, rgb, k): the noise is seeded by the frame index, so a frame
// is reproduced exactly.
SyntheticScene DemoScene(std::vector<LineSegment> lines);
// The pose at k / 30 s along the path; the path is drawn for 320 x 240, other
// widths see the same view scaled.
CameraPose DemoCameraPose(long long frame, int width);
