// What the counter readings of two recordings say: per side, the camera's
// clock fitted to the readings (its true rate, repeated and lost frames,
// every frame's exposure time in counter time); then each left frame paired
// with the right frame closest in counter time.
#pragma once

#include <vector>

#include "tools/sync/camera_clock.h"
#include "tools/sync/clock_pairing.h"
#include "tools/sync/frame_observation.h"

struct DroppedGap {
  int afterFrame = 0;  // the last frame before the gap (exact) or of the span it lies in
  int missing = 0;     // frames the gap's counter time would have held
  // The first frame after the gap's span; afterFrame + 1 when exact.
  int beforeFrame = 0;
  bool exact = true;
};

struct SideAnalysis {
  int frames = 0;
  int framesRead = 0;  // single and blended readings
  // Per frame: counter ticks unwrapped from the first reading (which keeps its
  // number), or kNoTicks when unread or withdrawn as inconsistent.
  std::vector<long long> ticks;
  // Frames that show a new number (the first of each run of one number).
  std::vector<int> distinctFrames;
  bool rateKnown = false;  // at least two readings a tick apart
  // Counter time per camera frame and the middle of camera frame 0's
  // exposure (the recording's first frame).
  double msPerFrame = 0;
  double interceptMs = 0;
  double framesPerSecond = 0;
  double fitSpreadMs = 0;  // median |reading - clock|
  // Per frame: the middle of its exposure in counter milliseconds, from the
  // camera's fitted clock, for every frame the clock places (read or not);
  // NaN otherwise.
  std::vector<double> frameMs;
  bool timesFitted = false;
  std::vector<int> duplicates;  // frames repeating the camera frame before
  std::vector<DroppedGap> drops;
  int droppedFrames = 0;  // sum of drops[].missing
  CameraClock clock;
};

// `numbers[i]` is frame i's reading (a single number, or kUnreadable).
SideAnalysis AnalyseSide(const std::vector<int>& numbers);
// The same from the reader's full observations (blends included).
SideAnalysis AnalyseObservations(const std::vector<FrameObservation>& observations);

// Each left frame with a time is paired with the right frame nearest to it in
// exposure time (frameMs), when one lies within one right frame period (plus
// a counter step) of it.
PairingSummary PairFrames(const SideAnalysis& left, const SideAnalysis& right);
