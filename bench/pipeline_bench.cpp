// The tracker's whole per-frame entry, as the program calls it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "tracker/correspondence_search.h"
#include "tracker/frame_pipeline.h"
#include "tracker/lock_status.h"
#include "tracker/robust_lock.h"
#include "tracker/robust_state.h"
#include "tracker/tracker_state.h"

namespace {

using FrameGetter = const BenchFrame& (*)();

constexpr int kLockedLines = 7;  // segments the lock needs to hold the pattern

enum class Lock {
  kOff,          // grey, edge and processed view only
  kDetect,       // the pattern lock too, in detection mode
  kFindPattern,  // as kDetect, on a view where detection must find the pattern
};

// True when the last detection frame matched the pattern: enough segments
// and as many image corners as the model has, so a homography was estimated.
bool PatternFound() {
  return trackerState.segmentCount >= kLockedLines &&
         trackerState.imageCornerCount == trackerState.modelCornerCount;
}

void ProcessFrame(const BenchFrame& frame, int lockFlag, std::vector<uint8_t>& processed) {
  const int controlFlags[3] = {lockFlag, 0, 0};
  const float value1 = static_cast<float>(kEdgeThreshold);
  ProcessLeftFrame(kFrameWidth, kFrameHeight, frame.rgb.data(), controlFlags, value1,
                   processed.data());
}

// Detection frames are held in detection mode (no segments kept) so every
// call detects.
void BM_ProcessLeftFrame(benchmark::State& state, FrameGetter getFrame, Lock lock) {
  const BenchFrame& frame = getFrame();
  const int lockFlag = lock == Lock::kOff ? 0 : 1;
  std::vector<uint8_t> processed(frame.rgb.size());
  if (lock == Lock::kFindPattern) {
    trackerState.segmentCount = 0;
    ProcessFrame(frame, lockFlag, processed);
    if (!PatternFound()) {
      const std::string message =
          "detection did not find the pattern: " + std::to_string(trackerState.segmentCount) +
          " segments, " + std::to_string(trackerState.imageCornerCount) + " corners";
      state.SkipWithError(message.c_str());
      trackerState.segmentCount = 0;
      return;
    }
  }
  for (auto _ : state) {
    trackerState.segmentCount = 0;
    ProcessFrame(frame, lockFlag, processed);
    benchmark::DoNotOptimize(processed.data());
    benchmark::ClobberMemory();
  }
  if (lock != Lock::kOff) state.counters["segments"] = trackerState.segmentCount;
  if (lock == Lock::kFindPattern) {
    // Segments the search left without a model line: the clutter's.
    const auto labels = trackerState.segmentLabels.begin();
    state.counters["unmatched"] =
        static_cast<double>(std::count(labels, labels + trackerState.segmentCount, kNoModelLine));
  }
  trackerState.segmentCount = 0;
}
BENCHMARK_CAPTURE(BM_ProcessLeftFrame, tracking_off, &PatternFrame, Lock::kOff);
BENCHMARK_CAPTURE(BM_ProcessLeftFrame, detect_pattern, &PatternFrame, Lock::kDetect);
BENCHMARK_CAPTURE(BM_ProcessLeftFrame, detect_clutter, &ClutterFrame, Lock::kDetect);
BENCHMARK_CAPTURE(BM_ProcessLeftFrame, detect, &ObliqueFrame, Lock::kFindPattern);
BENCHMARK_CAPTURE(BM_ProcessLeftFrame, detect_clutter10, &ObliqueClutterFrame, Lock::kFindPattern);
BENCHMARK_CAPTURE(BM_ProcessLeftFrame, detect_desk, &DeskFrame, Lock::kDetect);

// A tracking frame: the lock found the pattern on `lockOn`, and `next` is
// the following frame, tracked with everything an accepted frame computes.
struct TrackingPair {
  FrameGetter lockOn;
  FrameGetter next;
};

void BM_ProcessLeftFrame(benchmark::State& state, const TrackingPair& pair) {
  const BenchFrame& next = pair.next();
  std::vector<uint8_t> processed(next.rgb.size());
  trackerState.segmentCount = 0;
  ProcessFrame(pair.lockOn(), 1, processed);
  if (!PatternFound()) {
    state.SkipWithError("detection on the first frame did not find the pattern");
    trackerState.segmentCount = 0;
    return;
  }
  // The lock state detection leaves behind. TrackerState owns buffers, so
  // only these fields are kept and restored.
  const int count = trackerState.segmentCount;
  const std::vector<LineSegment> segments(trackerState.segments, trackerState.segments + count);
  const std::vector<uint8_t> labels(trackerState.segmentLabels.begin(),
                                    trackerState.segmentLabels.begin() + count);
  for (auto _ : state) {
    // Every frame starts from the detection, so each one is a first
    // tracking frame on the same input.
    std::copy(segments.begin(), segments.end(), trackerState.segments);
    std::copy(labels.begin(), labels.end(), trackerState.segmentLabels.begin());
    trackerState.segmentCount = count;
    const int accepted = trackerState.trackedFrameCount;
    ProcessFrame(next, 1, processed);
    if (trackerState.trackedFrameCount <= accepted) {
      state.SkipWithError("the tracking frame was not accepted");
      break;
    }
    benchmark::DoNotOptimize(processed.data());
    benchmark::ClobberMemory();
  }
  state.counters["segments"] = count;
  state.counters["focal"] = trackerState.calibFocal;  // 400 is the true one
  trackerState.segmentCount = 0;
  trackerState.trackedFrameCount = 0;
}
BENCHMARK_CAPTURE(BM_ProcessLeftFrame, track, TrackingPair{&ObliqueFrame, &ObliqueMovedFrame});

}  // namespace

// The robust lock. A detection frame: the lock is dropped before every
// call, so each one detects, ranks the candidate labellings on the edge
// picture, verifies the best and holds it to the first lock's bar (a first
// lock is accepted on the next frame).
void BM_ProcessLeftFrameRobustDetect(benchmark::State& state, FrameGetter getFrame) {
  const BenchFrame& frame = getFrame();
  std::vector<uint8_t> processed(frame.rgb.size());
  SetTrackingMode(TrackingMode::kRobust);
  for (auto _ : state) {
    ResetRobustTracker();
    ProcessFrame(frame, 1, processed);
    if (!RobustCandidateWaiting()) {
      state.SkipWithError("the robust detection did not find the pattern");
      break;
    }
    benchmark::DoNotOptimize(processed.data());
    benchmark::ClobberMemory();
  }
  state.counters["quality"] = CurrentLockStatus().quality;
  SetTrackingMode(TrackingMode::kExact);
}
BENCHMARK_CAPTURE(BM_ProcessLeftFrameRobustDetect, robust_detect, &ObliqueFrame)
    ->Name("BM_ProcessLeftFrame/robust_detect");
BENCHMARK_CAPTURE(BM_ProcessLeftFrameRobustDetect, robust_detect_clutter10, &ObliqueClutterFrame)
    ->Name("BM_ProcessLeftFrame/robust_detect_clutter10");
BENCHMARK_CAPTURE(BM_ProcessLeftFrameRobustDetect, robust_detect_desk, &DeskFrame)
    ->Name("BM_ProcessLeftFrame/robust_detect_desk");

// A frame with no pattern but a look-alike grid, as the robust lock meets
// it frame after frame while searching: two consecutive frames in turn, the
// lock never reset.
void BM_ProcessLeftFrameRobustLookAlike(benchmark::State& state) {
  const BenchFrame* frames[2] = {&LookAlikeFrame(false), &LookAlikeFrame(true)};
  std::vector<uint8_t> processed(frames[0]->rgb.size());
  SetTrackingMode(TrackingMode::kRobust);
  int next = 0, accepted = 0;
  for (auto _ : state) {
    ProcessFrame(*frames[next], 1, processed);
    next = 1 - next;
    accepted += CurrentLockStatus().accepted || RobustCandidateWaiting();
    benchmark::DoNotOptimize(processed.data());
    benchmark::ClobberMemory();
  }
  if (accepted > 0) state.SkipWithError("the robust lock took the look-alike for the pattern");
  SetTrackingMode(TrackingMode::kExact);
}
BENCHMARK(BM_ProcessLeftFrameRobustLookAlike)->Name("BM_ProcessLeftFrame/robust_lookalike");

// A robust tracking frame: locked on `lockOn` (and the frame before it, so
// the motion is known), every iteration tracks `next` from that same state.
void BM_ProcessLeftFrameRobustTrack(benchmark::State& state, const TrackingPair& pair) {
  const BenchFrame& next = pair.next();
  std::vector<uint8_t> processed(next.rgb.size());
  SetTrackingMode(TrackingMode::kRobust);
  ProcessFrame(pair.lockOn(), 1, processed);
  ProcessFrame(pair.lockOn(), 1, processed);
  if (!CurrentLockStatus().accepted) {
    state.SkipWithError("the robust lock did not find the pattern on the first frame");
    SetTrackingMode(TrackingMode::kExact);
    return;
  }
  const int acceptedInRow = robustTracker.acceptedInRow;
  const PlaneHomography current = robustTracker.current;
  const PlaneHomography previous = robustTracker.previous;
  for (auto _ : state) {
    robustTracker.acceptedInRow = acceptedInRow;
    robustTracker.current = current;
    robustTracker.previous = previous;
    ProcessFrame(next, 1, processed);
    if (!CurrentLockStatus().accepted) {
      state.SkipWithError("the robust tracking frame was not accepted");
      break;
    }
    benchmark::DoNotOptimize(processed.data());
    benchmark::ClobberMemory();
  }
  state.counters["quality"] = CurrentLockStatus().quality;
  state.counters["focal"] = trackerState.calibFocal;  // 400 is the true one
  SetTrackingMode(TrackingMode::kExact);
}
BENCHMARK_CAPTURE(BM_ProcessLeftFrameRobustTrack, robust_track,
                  TrackingPair{&ObliqueFrame, &ObliqueMovedFrame})
    ->Name("BM_ProcessLeftFrame/robust_track");

// The robust tracking frame through a barrel lens: known from a camera file
// (every sample placed along the curves and taken back through the lens), or
// estimated, with the lens taken up and the plumb-line fit run on the frame
// (as on each of the first 30 tracked frames).
void BM_ProcessLeftFrameRobustTrackLens(benchmark::State& state, bool known) {
  const BenchFrame& lockOn = ObliqueLensFrame();
  const BenchFrame& next = ObliqueLensMovedFrame();
  std::vector<uint8_t> processed(next.rgb.size());
  PictureLens lens = PinholeLens(kFrameWidth, kFrameHeight, 400.0);
  lens.k1 = kBenchLensK1;
  lens.k2 = kBenchLensK2;
  SetRobustLens(known ? &lens : nullptr);
  SetTrackingMode(TrackingMode::kRobust);
  // Enough frames for the estimate to be taken up, fewer than the 30 after
  // which it is refined only every fourth frame.
  for (int i = 0; i < 12; ++i)
    ProcessFrame(lockOn, 1, processed);
  if (!CurrentLockStatus().accepted || !LensDistorts(CurrentRobustLens())) {
    state.SkipWithError("the robust lock did not hold the pattern through its lens");
    SetTrackingMode(TrackingMode::kExact);
    SetRobustLens(nullptr);
    return;
  }
  const int acceptedInRow = robustTracker.acceptedInRow;
  const PlaneHomography current = robustTracker.current;
  const PlaneHomography previous = robustTracker.previous;
  const PictureLens lensInUse = robustTracker.lens;
  const LensEvidence evidence = robustTracker.lensEvidence;
  for (auto _ : state) {
    robustTracker.acceptedInRow = acceptedInRow;
    robustTracker.current = current;
    robustTracker.previous = previous;
    robustTracker.lens = lensInUse;
    robustTracker.lensEvidence = evidence;
    ProcessFrame(next, 1, processed);
    if (!CurrentLockStatus().accepted) {
      state.SkipWithError("the robust tracking frame was not accepted");
      break;
    }
    benchmark::DoNotOptimize(processed.data());
    benchmark::ClobberMemory();
  }
  state.counters["quality"] = CurrentLockStatus().quality;
  state.counters["focal"] = trackerState.calibFocal;  // 400 is the true one
  SetTrackingMode(TrackingMode::kExact);
  SetRobustLens(nullptr);
}
BENCHMARK_CAPTURE(BM_ProcessLeftFrameRobustTrackLens, robust_track_lens_known, true)
    ->Name("BM_ProcessLeftFrame/robust_track_lens_known");
BENCHMARK_CAPTURE(BM_ProcessLeftFrameRobustTrackLens, robust_track_lens_estimated, false)
    ->Name("BM_ProcessLeftFrame/robust_track_lens_estimated");
