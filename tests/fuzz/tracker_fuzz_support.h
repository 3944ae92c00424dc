// The tracker set up afresh for every fuzz input, and pictures of the
// pattern for it to work on: state carried from one input to the next would
// make a finding impossible to replay.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "geometry/line_model.h"
#include "synthetic/demo_camera.h"
#include "tracker/frame_pipeline.h"
#include "tracker/lock_status.h"
#include "tracker/robust_state.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

constexpr int kFuzzFrameWidth = 320;
constexpr int kFuzzFrameHeight = 240;

// Empties the tracker, chooses the lock and sets it up with `modelFile`.
inline void ResetTracker(TrackingMode mode, const std::string& modelFile) {
  TrackerShutdown();
  trackerState = TrackerState{};
  // A change of mode drops every lock; going through the other mode makes
  // sure there is one.
  SetTrackingMode(mode == TrackingMode::kExact ? TrackingMode::kRobust : TrackingMode::kExact);
  SetTrackingMode(mode);
  ResetRobustTracker();
  TrackerInit(kFuzzFrameWidth, kFuzzFrameHeight, modelFile.c_str());
}

// The tracker as ResetTracker left it with one model, put back before every
// input without reading the model again or allocating the detector's
// candidate buffers anew (their cost would dominate a short run).
class TrackerSnapshot {
 public:
  TrackerSnapshot(TrackingMode mode, const std::string& modelFile) {
    ResetTracker(mode, modelFile);
    tracker_ = trackerState;
    robust_ = robustTracker;
    detector_ = WithoutCandidates(&segmentDetector);
    mode_ = mode;
  }

  void Restore() const {
    SetTrackingMode(mode_ == TrackingMode::kExact ? TrackingMode::kRobust : TrackingMode::kExact);
    SetTrackingMode(mode_);
    trackerState = tracker_;
    robustTracker = robust_;
    SegmentDetector& live = segmentDetector;
    std::vector<Point2D> points = std::move(live.candidatePoints);
    std::vector<uint8_t> weights = std::move(live.candidateWeights);
    live = detector_;
    // Cleared, so nothing of the input before can show through.
    std::fill(points.begin(), points.end(), Point2D{});
    std::fill(weights.begin(), weights.end(), 0);
    live.candidatePoints = std::move(points);
    live.candidateWeights = std::move(weights);
  }

 private:
  // A copy of the detector without its candidate buffers, which are put
  // back into the live one.
  static SegmentDetector WithoutCandidates(SegmentDetector* live) {
    std::vector<Point2D> points = std::move(live->candidatePoints);
    std::vector<uint8_t> weights = std::move(live->candidateWeights);
    live->candidatePoints.clear();
    live->candidateWeights.clear();
    SegmentDetector copy = *live;
    live->candidatePoints = std::move(points);
    live->candidateWeights = std::move(weights);
    return copy;
  }

  TrackerState tracker_;
  RobustTracker robust_;
  SegmentDetector detector_;
  TrackingMode mode_ = TrackingMode::kExact;
};

// Demo camera frames of the pattern in `modelFile`, a few along its path
// (consecutive pairs, so tracking can follow), as the capture path delivers
// them.
inline std::vector<std::vector<uint8_t>> PatternFrames(const std::string& modelFile) {
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(modelFile.c_str(), lines);
  const SyntheticScene scene = DemoScene(std::vector<LineSegment>(lines, lines + count));
  std::vector<std::vector<uint8_t>> frames;
  for (const long long k : {0LL, 1LL, 2LL, 90LL, 91LL, 200LL, 201LL, 202LL}) {
    std::vector<uint8_t> rgb(static_cast<size_t>(kFuzzFrameWidth) * kFuzzFrameHeight * 3);
    RenderSyntheticFrame(scene, DemoCameraPose(k, kFuzzFrameWidth), kFuzzFrameWidth,
                         kFuzzFrameHeight, rgb.data(), static_cast<uint32_t>(k));
    frames.push_back(std::move(rgb));
  }
  return frames;
}
