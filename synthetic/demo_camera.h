// The demo camera: the default pattern seen along a smooth camera path at
// 30 frames per second, lightly blurred and noisy like a real camera. The
// synthetic capture device shows it; tools that check a picture against the
// truth, and the benchmarks, render the same frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "synthetic/counter_screen.h"
#include "synthetic/synthetic_camera.h"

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

// ---------------------------------------------------------------------------
// The stereo demo rig: a left and a right camera a baseline apart on one
// moving mount, both looking at the pattern, with the counter screen lying
// on the desk below the pattern's sheet in view of both. Times are counted
// from the rig's start; the mount follows its path in that time.

enum class RigSide { kLeft = 0, kRight = 1 };

constexpr float kRigBaseline = 60.0f;  // model units (mm), left to right camera centre

// A camera's own clock: frame k is due offsetMs + k * 1000 / framesPerSecond
// after the rig's start.
struct DemoClock {
  double framesPerSecond = kDemoFramesPerSecond;
  double offsetMs = 0;
};

// Frame k's due time, whole microseconds after the start.
long long DemoFrameDueMicros(const DemoClock& clock, long long frame);
// The frame of the moment `micros` after the start: the last one due by
// then (negative before frame 0).
long long DemoFrameAt(const DemoClock& clock, long long micros);
// Whether frame k of that side is lost on its way, as a USB camera loses
// frames: with `probability`, the same for the same seed, side and frame.
bool DemoFrameDropped(double probability, uint32_t seed, RigSide side, long long frame);

// The screen of the rig's scene (number 0): 150 x 56 units below the
// pattern's sheet, centred under the pattern.
CounterScreen RigCounterScreen(std::shared_ptr<const DigitPictures> digits);
// The demo scene with the counter screen; each side has its own noise.
SyntheticScene RigScene(std::vector<LineSegment> lines, std::shared_ptr<const DigitPictures> digits,
                        RigSide side);
// Where the side's camera is `seconds` after the start; the path is drawn
// for 320 x 240, other widths see the same view scaled. The left camera
// rides the mount's path; the right one sits kRigBaseline to the left
// camera's right and looks at the point the left camera's axis meets.
CameraPose RigCameraPose(RigSide side, double seconds, int width);
