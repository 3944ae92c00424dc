// The frames every benchmark of vistaro-bench measures on: the printed line
// pattern rendered by the synthetic camera, 320 x 240, with anti-aliasing, a
// slight blur and sensor noise, so the tracker sees realistic edge pixels
// rather than ideal ones. The front-end frames use a mildly oblique pose; the
// pattern lock's frames a steep one, where the lock recovers the camera.
//
// main() sets the tracker up once (TrackerInit with the repository's model)
// before any benchmark runs and shuts it down at the end. Frames are rendered
// on first use, outside every timed loop, and stay fixed for the whole run.
// A benchmark that changes trackerState must set what it relies on itself.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/primitives.h"
#include "synthetic/synthetic_camera.h"

constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 240;
constexpr int kEdgeThreshold = 25;  // ComputeEdgeImage threshold, and value1 of ProcessLeftFrame

// One rendered frame with its grey and edge pictures as the tracker makes them.
struct BenchFrame {
  std::vector<uint8_t> rgb;   // packed RGB, bottom row first
  std::vector<uint8_t> gray;  // ComputeGrayImage
  std::vector<uint8_t> edge;  // ComputeEdgeImage at kEdgeThreshold
};

// The pattern on its paper, nothing else in view.
const BenchFrame& PatternFrame();

// The pattern on a smaller paper, with background clutter around it.
const BenchFrame& ClutterFrame();

// Input of a tracking pass of 8 lines: the pattern plus one extra horizontal
// line, detected on a first frame, and a second frame with the camera moved by
// a fraction of a pixel.
struct TrackingScene {
  std::vector<LineSegment> segments;  // detected on the first frame
  BenchFrame moved;                   // the second frame
};
constexpr int kTrackedLineCount = 8;
const TrackingScene& EightLineTrackingScene();

// The pattern lock's view: 400 units from the pattern's centre, tilted 35
// degrees towards the 45-degree azimuth. Shifting moves the camera and the
// point it looks at together, across the model plane.
CameraPose ObliquePose(float shiftX = 0.0f, float shiftY = 0.0f);

// The pattern alone, seen with ObliquePose().
const BenchFrame& ObliqueFrame();

// The same view on a smaller paper with background clutter around it, tuned
// so that DetectSegments finds the 7 pattern lines plus 10 other segments.
const BenchFrame& ObliqueClutterFrame();

// A cluttered desk: frame 30 of the "clutter" tracking sequence (the pattern
// among other sheets, ruled paper, pen strokes, a cable, a ruler and
// objects). Needs the tracker set up (the pattern is the detector's model).
const BenchFrame& DeskFrame();

// No pattern, but a look-alike: frames 30 and 31 (`second`) of the
// "lookalike_grid" sequence, a printed grid with the model's line counts.
// Needs the tracker set up, as DeskFrame.
const BenchFrame& LookAlikeFrame(bool second = false);

// The next frame after ObliqueFrame(): the camera moved by about half a pixel.
const BenchFrame& ObliqueMovedFrame();

// ObliqueFrame and ObliqueMovedFrame through a webcam's barrel lens (k1 -0.22,
// k2 0.05 on the normalised coordinates, kBenchLensK1, kBenchLensK2).
constexpr float kBenchLensK1 = -0.22f, kBenchLensK2 = 0.05f;
const BenchFrame& ObliqueLensFrame();
const BenchFrame& ObliqueLensMovedFrame();

// RAII owner of the tracker set-up for the benchmark frames.
class BenchTracker {
 public:
  BenchTracker();
  ~BenchTracker();
  BenchTracker(const BenchTracker&) = delete;
  BenchTracker& operator=(const BenchTracker&) = delete;

  // False when the model file could not be read: detection cannot run.
  bool Ready() const;
};
