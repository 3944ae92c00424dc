// ProcessLeftFrame on a short run of 320 x 240 frames: frames of the default
// pattern along the demo camera's path, damaged by the input (bytes
// overwritten, rectangles filled), with the input's edge threshold (any
// float) and control flags, in the exact or the robust lock. Nothing may
// crash or misbehave, and the processed view is the edge picture as grey
// RGB.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/tracker_fuzz_support.h"

namespace {

const char kModel[] = VISTARO_SOURCE_DIR "/modelo.mdl";

const std::vector<std::vector<uint8_t>>& Frames() {
  static const std::vector<std::vector<uint8_t>> frames = PatternFrames(kModel);
  return frames;
}

const TrackerSnapshot& Snapshot(TrackingMode mode) {
  static const TrackerSnapshot exact(TrackingMode::kExact, kModel);
  static const TrackerSnapshot robust(TrackingMode::kRobust, kModel);
  return mode == TrackingMode::kExact ? exact : robust;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Frames();
  Snapshot(TrackingMode::kExact);
  Snapshot(TrackingMode::kRobust);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  Snapshot(input.ConsumeBool() ? TrackingMode::kRobust : TrackingMode::kExact).Restore();

  const int frameCount = input.ConsumeIntegralInRange(1, 4);
  std::vector<uint8_t> processed(Frames()[0].size());
  for (int k = 0; k < frameCount; ++k) {
    // The toolbar's flags are 0 or 1, but the pipeline only asks for non-zero.
    const int flags[3] = {input.ConsumeIntegralInRange(0, 2), input.ConsumeIntegralInRange(0, 2),
                          input.ConsumeIntegralInRange(0, 2)};
    float threshold = static_cast<float>(input.ConsumeIntegralInRange(0, 50));
    if (input.ConsumeBool()) {
      // Any bit pattern: NaN, infinities, huge and negative values.
      const uint32_t bits = input.ConsumeIntegral<uint32_t>();
      std::memcpy(&threshold, &bits, sizeof threshold);
    }
    std::vector<uint8_t> frame =
        Frames()[input.ConsumeIntegralInRange<size_t>(0, Frames().size() - 1)];
    DamageFrame(&input, kFuzzFrameWidth, kFuzzFrameHeight, 8, &frame);
    ProcessLeftFrame(kFuzzFrameWidth, kFuzzFrameHeight, frame.data(), flags, threshold,
                     processed.data());
    for (size_t i = 0; i < processed.size(); i += 3) {
      if (processed[i] != processed[i + 1] || processed[i] != processed[i + 2]) std::abort();
    }
  }
  return 0;
}
