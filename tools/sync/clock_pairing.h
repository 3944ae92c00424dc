// Left frames paired with right frames by the two cameras' fitted clocks:
// each left frame with the right frame whose exposure is nearest in counter
// time, and how the two clocks drift apart.
#pragma once

#include <vector>

#include "tools/sync/camera_clock.h"

struct FramePair {
  int left = 0;
  int right = -1;       // -1: no time for the left frame, or no right frame near it
  double offsetMs = 0;  // right exposure - left exposure, counter milliseconds
};

struct PairingSummary {
  std::vector<FramePair> pairs;  // one per left frame
  int paired = 0;
  // The right side's ticks shifted by this (a multiple of 10000) to share the
  // left side's unwrapping.
  long long rightShift = 0;
  double medianMs = 0, madMs = 0, p5Ms = 0, p95Ms = 0;
  // How the right camera's frame rate departs from the simplest ratio of
  // the two (p right frames to q left ones, p and q at most 12), in parts per
  // million, with its sd; and how far that moves the right frames against
  // the left ones over the left recording.
  bool driftKnown = false;
  int ratioRight = 1, ratioLeft = 1;
  double driftPpm = 0, driftSdPpm = 0;
  double offsetChangeMs = 0;
};

// Every left frame with an exposure time is paired with the right frame
// nearest to it, when one lies within one right period and a counter step.
// Of right frames at the same time (a repeated picture) the first.
PairingSummary PairByClocks(const CameraClock& left, const CameraClock& right);
