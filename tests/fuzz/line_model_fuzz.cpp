// The line model file through both of its readers: the tracker's
// (ReadLineModel, with the extents and the model corners, in TrackerInit)
// and the segment detector's set-up, then the model in use: two frames of
// the default pattern tracked with it, by the exact or the robust lock.
// A file either reader refuses must leave the tracker working with an empty
// model, as the set-up defines.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/tracker_fuzz_support.h"
#include "tracker/segment_detector.h"

namespace {

const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames =
      PatternFrames(VISTARO_SOURCE_DIR "/modelo.mdl");
  return frames;
}

void Check(bool condition) {
  if (!condition) std::abort();
}

bool SameLines(const LineSegment* a, const LineSegment* b, int count) {
  for (int i = 0; i < count; ++i) {
    // Bit for bit: NaN coordinates read the same way in both.
    if (std::memcmp(&a[i].x1, &b[i].x1, 4 * sizeof(float)) != 0) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Frames();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 16) return -1;  // model files are a few hundred bytes
  const MemoryFile file(data, size);
  const std::string path = file.Path();

  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(path.c_str(), lines);
  Check(count >= 0 && count <= kMaxSegments);

  // The lock the model is tried with: by the file's length, so that the
  // whole input stays the file.
  ResetTracker(size % 2 ? TrackingMode::kRobust : TrackingMode::kExact, path);
  const TrackerState& ts = trackerState;
  Check(ts.modelLineCount == count);
  Check(ts.modelCornerCount >= 0 && ts.modelCornerCount <= kMaxCorners);
  // A model the tracker took is the detector's model too.
  if (count > 0) {
    Check(SegmentDetectorReady());
    Check(segmentDetector.detectorModelLineCount == count);
    Check(SameLines(segmentDetector.detectorModelLines.data(), lines, count));
  }
  const int flags[3] = {1, 1, 1};
  const float threshold = 25.0f;
  std::vector<uint8_t> processed(Frames()[0].size());
  for (int k = 0; k < 2; ++k)
    ProcessLeftFrame(kFuzzFrameWidth, kFuzzFrameHeight, Frames()[k].data(), flags, threshold,
                     processed.data());
  return 0;
}
