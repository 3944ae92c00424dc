// The demo camera: the default pattern seen along a smooth camera path at
// 30 frames per second, lightly blurred and noisy like a real camera. The
// synthetic capture device shows it; tools that check a picture against the
// truth, and the benchmarks, render the same frames.
#pragma once

#include <cstdint>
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

// A hand held close in front of the camera over the pattern: draws a
// skin-coloured palm and fingers over a rendered frame (packed RGB, bottom
// row first) so that no part of the pattern's lines stays in view. Its
// outline is all curves, so it offers the tracker no straight lines either.
void CoverPatternWithHand(const SyntheticScene& scene, const CameraPose& pose, int width,
                          int height, uint8_t* rgb);
