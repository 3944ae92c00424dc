// A camera frame as the V4L2 driver hands it over: every pixel format the
// capture accepts, with the frame size, the row stride and the bytesused the
// device reports, and any payload. The payload stands in for the mapped
// buffer; bytesused is cut to it as the capture thread does. A frame either
// converts (width x height x 3 bytes written, no more) or is dropped.
#include <linux/videodev2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "capture/v4l2_pixel_conversion.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint32_t kFormats[] = {
    V4L2_PIX_FMT_YUYV,   V4L2_PIX_FMT_UYVY,  V4L2_PIX_FMT_RGB24, V4L2_PIX_FMT_BGR24,
    V4L2_PIX_FMT_GREY,   V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_JPEG,  V4L2_PIX_FMT_YUV420,
    V4L2_PIX_FMT_YVU420, V4L2_PIX_FMT_NV12,  V4L2_PIX_FMT_NV21,
};
constexpr long long kMaxPixels = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  V4l2FrameLayout layout;
  layout.pixelFormat = input.PickValueInArray(kFormats);
  if (!CanConvertToRgb(layout.pixelFormat)) std::abort();
  layout.width = input.ConsumeIntegralInRange(-2, 2048);
  layout.height = input.ConsumeIntegralInRange(-2, 2048);
  // The driver's stride: usually near the row's size, sometimes anything.
  layout.bytesPerLine = input.ConsumeBool() ? input.ConsumeIntegral<int32_t>()
                                            : input.ConsumeIntegralInRange(0, 3 * 2048 + 64);
  const uint32_t bytesUsed = input.ConsumeIntegral<uint32_t>();
  const std::vector<uint8_t> payload = input.ConsumeRemainingBytes<uint8_t>();

  const long long pixels =
      static_cast<long long>(std::max(layout.width, 0)) * std::max(layout.height, 0);
  if (pixels > kMaxPixels) return -1;
  // Exactly the frame's size, so a write past it is caught.
  std::vector<uint8_t> rgb(static_cast<size_t>(pixels) * 3);
  const size_t used = bytesUsed > 0 ? std::min<size_t>(bytesUsed, payload.size()) : payload.size();
  V4l2FrameConverter converter(layout);
  // A second frame through the same converter: the JPEG decoder is kept.
  for (int frame = 0; frame < 2; ++frame)
    converter.Convert(payload.empty() ? nullptr : payload.data(), used, rgb.data());
  return 0;
}
