// A camera's clock in counter time, fitted from every frame's reading: camera
// frame c's exposure runs from start + c x period for exposureMs, and each
// frame of the recording is one camera frame (the same one again for a
// repeated picture; the ones the recording lost are missing).
#pragma once

#include <vector>

#include "tools/sync/frame_observation.h"

constexpr long long kNoCameraFrame = -(1LL << 62);

// Camera frames the recording lost between two of its frames. `exact` when
// the readings pin the gap between afterFrame and afterFrame + 1 (then
// beforeFrame = afterFrame + 1); otherwise it lies somewhere between the two.
struct ClockDrop {
  int afterFrame = 0;
  int beforeFrame = 0;
  int missing = 0;
  bool exact = true;
};

struct CameraClock {
  bool known = false;  // two readings at least a tick apart
  // Counter milliseconds per camera frame, its standard deviation and the
  // half-width of its 95 % interval.
  double periodMs = 0, periodSdMs = 0, periodError95Ms = 0;
  // The middle of camera frame 0's exposure (counter ms, on the unwrapped
  // ticks below); camera frame 0 is the recording's first frame.
  double middleMs = 0;
  // The exposure's length: fitted from the blends when they vary enough,
  // else the middle of what the single readings allow, with the sd of that
  // range.
  double exposureMs = 0, exposureSdMs = 0;
  bool exposureFromBlends = false;
  int framesSingle = 0, framesBlended = 0;
  // Per frame: the reading's number unwrapped across 9999 -> 0 (a blend's
  // first number), kNoTicks when unread or withdrawn.
  std::vector<long long> ticks;
  // Per frame: its camera frame, kNoCameraFrame when the readings cannot
  // place it.
  std::vector<long long> cameraFrame;
  // Per frame: the middle of its exposure in counter ms and its sd; NaN
  // without a camera frame.
  std::vector<double> exposureMiddleMs, exposureMiddleSdMs;
  std::vector<int> repeats;  // frames showing the camera frame before again
  std::vector<ClockDrop> drops;
  int droppedFrames = 0;  // sum of drops[].missing
  // Frames whose reading no clock explains: withdrawn from the fit (their
  // numbers are not changed).
  std::vector<int> inconsistent;
  double residualMs = 0;  // median |time - clock| of the readings used

  double FramesPerSecond() const { return known ? 1000 / periodMs : 0; }
};

CameraClock FitCameraClock(const std::vector<FrameObservation>& frames);
