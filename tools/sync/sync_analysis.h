// What the counter readings of two recordings say: per side, the counter
// unwrapped across 9999 -> 0, the capture rate measured in counter time,
// duplicated and dropped frames; then each left frame paired with the right
// frame closest in counter time.
#pragma once

#include <vector>

constexpr int kCounterModulus = 10000;  // 9999 is followed by 0
constexpr double kCounterTickMs = 20;   // the counter advances 50 times a second

// A frame's counter reading: 0..9999, or kUnreadable.
constexpr int kUnreadable = -1;

struct DroppedGap {
  int afterFrame = 0;  // the last frame before the gap
  int missing = 0;     // frames the gap's counter time would have held
};

struct SideAnalysis {
  int frames = 0;
  int framesRead = 0;
  // Per frame: counter ticks unwrapped from the first reading (which keeps its
  // number), or kNoTicks when unread.
  std::vector<long long> ticks;
  // Frames that show a new number (the first of each run of one number): the
  // points of the rate fit.
  std::vector<int> distinctFrames;
  bool rateKnown = false;  // at least two distinct readings
  // Counter time per camera frame (a robust line fit against the frame index
  // less the repeats and plus the frames lost before it), and its value at
  // frame 0.
  double msPerFrame = 0;
  double interceptMs = 0;
  double framesPerSecond = 0;
  double fitSpreadMs = 0;  // MAD of the fit's residuals
  // Per frame: its exposure in counter milliseconds, NaN when unread. From the
  // fitted line (camera frame number x period + intercept) once the rate is
  // known over a few seconds, so it is finer than the counter's 20 ms step;
  // otherwise the reading itself.
  std::vector<double> frameMs;
  bool timesFitted = false;
  std::vector<int> duplicates;  // frames showing the same number as the frame before
  std::vector<DroppedGap> drops;
  int droppedFrames = 0;  // sum of drops[].missing
};

constexpr long long kNoTicks = -(1LL << 62);

// `numbers[i]` is frame i's reading.
SideAnalysis AnalyseSide(const std::vector<int>& numbers);

struct FramePair {
  int left = 0;
  int right = -1;       // -1: unread left frame, or no right frame near it
  double offsetMs = 0;  // right exposure - left exposure, counter milliseconds
};

struct PairingSummary {
  std::vector<FramePair> pairs;  // one per left frame
  int paired = 0;
  // The right side's ticks shifted by this (a multiple of 10000) to share the
  // left side's unwrapping.
  long long rightShift = 0;
  double medianMs = 0, madMs = 0, p5Ms = 0, p95Ms = 0;
};

// Each read left frame is paired with the right frame nearest to it in
// exposure time (frameMs), when one lies within one right frame period (plus
// a counter step) of it.
PairingSummary PairFrames(const SideAnalysis& left, const SideAnalysis& right);
