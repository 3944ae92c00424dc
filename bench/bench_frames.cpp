#include "bench/bench_frames.h"

#include <cmath>
#include <cstddef>

#include "synthetic/tracking_sequences.h"
#include "tracker/edge_image.h"
#include "tracker/frame_pipeline.h"
#include "tracker/gray_image.h"
#include "tracker/segment_detector.h"

namespace {

constexpr size_t kPixels = static_cast<size_t>(kFrameWidth) * kFrameHeight;

// Mildly oblique: the camera sits off to one side of the pattern and a little
// below it, so every line is foreshortened and none is axis-aligned.
CameraPose BenchPose(float shiftX = 0.0f, float shiftY = 0.0f) {
  const float eye[3] = {120.0f + shiftX, 60.0f + shiftY, -400.0f};
  const float target[3] = {100.0f + shiftX, 75.0f + shiftY, 0.0f};
  return LookAtPose(400.0f, eye, target);
}

SyntheticScene PatternScene() {
  SyntheticScene scene;
  scene.lines = segmentDetector.detectorModelLines;  // the model the tracker looks for
  scene.supersampling = 4;
  scene.blurSigma = 0.6f;
  scene.noiseSigma = 2.0f;
  return scene;
}

// The lock's frames are a little cleaner than the front end's: the lock is
// measured where it works, not at the edge of what it survives.
SyntheticScene LockScene() {
  SyntheticScene scene = PatternScene();
  scene.blurSigma = 0.5f;
  scene.noiseSigma = 1.5f;
  return scene;
}

BenchFrame Render(const SyntheticScene& scene, const CameraPose& pose, uint32_t frameIndex) {
  BenchFrame frame;
  frame.rgb.resize(kPixels * 3);
  frame.gray.resize(kPixels);
  frame.edge.resize(kPixels);
  RenderSyntheticFrame(scene, pose, kFrameWidth, kFrameHeight, frame.rgb.data(), frameIndex);
  ComputeGrayImage(frame.gray.data(), frame.rgb.data(), kFrameWidth, kFrameHeight);
  ComputeEdgeImage(frame.gray.data(), kEdgeThreshold, frame.edge.data());
  return frame;
}

TrackingScene MakeTrackingScene() {
  SyntheticScene scene = PatternScene();
  scene.lines.push_back({0, 120, 200, 120});  // the 8th line, between the two upper horizontals
  TrackingScene tracking;
  const BenchFrame first = Render(scene, BenchPose(), 0);
  tracking.segments.resize(kCandidateCount);
  const int count = DetectSegments(first.edge.data(), 20.0f, tracking.segments.data(), 1.0f);
  tracking.segments.resize(count);
  // About 0.4 pixel sideways and 0.3 up: within reach of a margin-2 band.
  tracking.moved = Render(scene, BenchPose(0.4f, 0.3f), 1);
  return tracking;
}

}  // namespace

const BenchFrame& PatternFrame() {
  static const BenchFrame frame = Render(PatternScene(), BenchPose(), 0);
  return frame;
}

const BenchFrame& ClutterFrame() {
  static const BenchFrame frame = [] {
    SyntheticScene scene = PatternScene();
    scene.paperMinX = -12;
    scene.paperMinY = -12;
    scene.paperMaxX = 212;
    scene.paperMaxY = 162;
    scene.clutter = MakeClutter(30, kFrameWidth, kFrameHeight, 7);
    return Render(scene, BenchPose(), 0);
  }();
  return frame;
}

CameraPose ObliquePose(float shiftX, float shiftY) {
  const float tilt = 35.0f * 3.14159265f / 180.0f;
  const float azimuth = 45.0f * 3.14159265f / 180.0f;
  const float eye[3] = {100.0f + 400.0f * std::sin(tilt) * std::cos(azimuth) + shiftX,
                        75.0f + 400.0f * std::sin(tilt) * std::sin(azimuth) + shiftY,
                        -400.0f * std::cos(tilt)};
  const float target[3] = {100.0f + shiftX, 75.0f + shiftY, 0.0f};
  return LookAtPose(400.0f, eye, target);
}

const BenchFrame& ObliqueFrame() {
  static const BenchFrame frame = Render(LockScene(), ObliquePose(), 0);
  return frame;
}

const BenchFrame& ObliqueClutterFrame() {
  static const BenchFrame frame = [] {
    SyntheticScene scene = LockScene();
    // Count, seed and paper chosen so that the detector keeps 10 clutter
    // segments (the paper hides whatever clutter falls on it).
    scene.paperMinX = -20;
    scene.paperMinY = -20;
    scene.paperMaxX = 220;
    scene.paperMaxY = 170;
    scene.clutter = MakeClutter(40, kFrameWidth, kFrameHeight, 4);
    return Render(scene, ObliquePose(), 0);
  }();
  return frame;
}

namespace {

BenchFrame SequenceFrame(const char* name, int index) {
  BenchFrame f;
  f.rgb.resize(kPixels * 3);
  f.gray.resize(kPixels);
  f.edge.resize(kPixels);
  RenderSequenceFrame(name, segmentDetector.detectorModelLines, index, f.rgb.data(), nullptr);
  ComputeGrayImage(f.gray.data(), f.rgb.data(), kFrameWidth, kFrameHeight);
  ComputeEdgeImage(f.gray.data(), kEdgeThreshold, f.edge.data());
  return f;
}

}  // namespace

const BenchFrame& DeskFrame() {
  static const BenchFrame frame = SequenceFrame("clutter", 30);
  return frame;
}

const BenchFrame& LookAlikeFrame(bool second) {
  static const BenchFrame first = SequenceFrame("lookalike_grid", 30);
  static const BenchFrame next = SequenceFrame("lookalike_grid", 31);
  return second ? next : first;
}

const BenchFrame& ObliqueMovedFrame() {
  // About 0.4 pixel sideways and 0.3 up, with fresh noise: within reach of
  // the tracking band.
  static const BenchFrame frame = Render(LockScene(), ObliquePose(0.4f, 0.3f), 1);
  return frame;
}

namespace {

CameraPose ThroughLens(CameraPose pose) {
  pose.k1 = kBenchLensK1;
  pose.k2 = kBenchLensK2;
  return pose;
}

}  // namespace

const BenchFrame& ObliqueLensFrame() {
  static const BenchFrame frame = Render(LockScene(), ThroughLens(ObliquePose()), 0);
  return frame;
}

const BenchFrame& ObliqueLensMovedFrame() {
  static const BenchFrame frame = Render(LockScene(), ThroughLens(ObliquePose(0.4f, 0.3f)), 1);
  return frame;
}

const TrackingScene& EightLineTrackingScene() {
  static const TrackingScene scene = MakeTrackingScene();
  return scene;
}

BenchTracker::BenchTracker() {
  TrackerInit(kFrameWidth, kFrameHeight, VISTARO_SOURCE_DIR "/modelo.mdl");
}

BenchTracker::~BenchTracker() {
  TrackerShutdown();
}

bool BenchTracker::Ready() const {
  return SegmentDetectorReady() && !segmentDetector.detectorModelLines.empty();
}
