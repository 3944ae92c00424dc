// vistaro-sync's frames: the counter reader over a short recording of
// arbitrary frames, as the program reads one (the strip searched for, then
// followed), and single frames read within an area as --region gives it.
// The frames are the counter filmed in perspective, damaged by the input,
// or the input's own bytes at the input's size, among them a frame exposed
// across a tick. A reading is a number 0..9999 only when the status says it
// was read, and a pair only of consecutive numbers with a share inside the
// exposure.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "counter/counter_blend.h"
#include "counter/counter_number.h"
#include "counter/counter_reader.h"
#include "tests/counter/counter_view.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::vector<std::vector<uint8_t>>& Views() {
  static const std::vector<std::vector<uint8_t>> views = [] {
    std::vector<std::vector<uint8_t>> out;
    CounterView view;
    view.blurSigma = 0.7;
    view.noiseSigma = 3;
    const double yaws[] = {0, 35, -20};
    for (int k = 0; k < 3; ++k) {
      view.number = 1234 + 1111 * k;
      view.yaw = yaws[k];
      view.stripWidth = 160 + 40 * k;
      view.seed = static_cast<uint32_t>(k + 1);
      out.push_back(RenderCounterView(view));
    }
    view.number = 999;
    view.alsoShown = {{1000, 0.4}};
    out.push_back(RenderCounterView(view));
    // Too small for its fields to be found one by one: proposed and aligned.
    view.number = 5081;
    view.alsoShown = {};
    view.stripWidth = 55;
    view.yaw = 30;
    view.jpegQuality = 60;
    out.push_back(RenderCounterView(view));
    return out;
  }();
  return views;
}

void CheckReading(const CounterReading& reading) {
  if (reading.status == CounterStatus::kRead) {
    Check(reading.number >= 0 && reading.number <= 9999);
  } else {
    Check(reading.number == -1);
  }
  if (reading.nextNumber >= 0) {
    Check(reading.status == CounterStatus::kRead);
    Check(reading.nextNumber == NextCounterNumber(reading.number));
    Check(reading.share >= kMinBlendShare && reading.share <= kMaxBlendShare);
    Check(reading.shareSd > 0);
  } else {
    Check(reading.nextNumber == -1 && std::isnan(reading.share) && std::isnan(reading.shareSd));
  }
  Check(CounterStatusName(reading.status) != nullptr);
}

// An area as --region gives it (0..100000, at least 16 x 8), or the whole
// picture.
PixelRect Area(FuzzedDataProvider* input) {
  if (input->ConsumeBool()) return PixelRect{};
  return PixelRect{
      input->ConsumeIntegralInRange(0, 100000), input->ConsumeIntegralInRange(0, 100000),
      input->ConsumeIntegralInRange(16, 100000), input->ConsumeIntegralInRange(8, 100000)};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Views();
  BuiltInDigitTemplates();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  CounterStream stream;
  stream.templates = &BuiltInDigitTemplates();
  stream.area = Area(&input);
  const int frames = input.ConsumeIntegralInRange(1, 3);
  for (int k = 0; k < frames; ++k) {
    int width = 320;
    int height = 240;
    std::vector<uint8_t> frame;
    if (input.ConsumeIntegralInRange(0, 3) == 0) {
      // Any size a video may have, filled from the input.
      width = input.ConsumeIntegralInRange(1, 400);
      height = input.ConsumeIntegralInRange(1, 300);
      frame = input.ConsumeBytes<uint8_t>(static_cast<size_t>(width) * height * 3);
      frame.resize(static_cast<size_t>(width) * height * 3, input.ConsumeIntegral<uint8_t>());
    } else {
      frame = Views()[input.ConsumeIntegralInRange<size_t>(0, Views().size() - 1)];
      DamageFrame(&input, width, height, 6, &frame);
    }
    CheckReading(ReadCounterInStream(&stream, frame.data(), width, height));
    if (k == 0 && input.ConsumeBool()) {
      StripLocation strip;
      CheckReading(ReadCounter(stream.grey, *stream.templates, Area(&input), &strip));
    }
  }
  return 0;
}
