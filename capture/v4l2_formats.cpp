/*
 * Builds the camera's format list in two levels: pixel formats from VIDIOC_ENUM_FMT, then frame
 * sizes for each one kept. Sizes come from the driver's own list when it has one, from the usual
 * sizes that fit when it gives a range, and from trial proposals when it cannot enumerate. A pixel
 * format for which no size is found adds nothing to the result.
 */
#include "capture/v4l2_formats.h"

#include <linux/videodev2.h>

#include <cstring>
#include <utility>

#include "capture/v4l2_device.h"
#include "capture/v4l2_pixel_conversion.h"

namespace {

using Size = std::pair<int, int>;

constexpr Size kUsualSizes[] = {{160, 120}, {176, 144},  {320, 240},  {352, 288},  {640, 480},
                                {800, 600}, {1280, 720}, {1280, 960}, {1920, 1080}};

// Drivers that never end a list must not hang us.
constexpr uint32_t kMaxListEntries = 256;

struct PixelFormat {
  uint32_t fourcc;
  std::string desc;
};

bool OnRange(uint32_t value, uint32_t minimum, uint32_t maximum, uint32_t step) {
  // Checked first because the subtraction below is unsigned and would wrap for a value under the
  // minimum.
  if (value < minimum || value > maximum) return false;
  // A step of 0 or 1 allows every value in range and keeps 0 out of the modulo. With minimum 120
  // and step 16, a height of 600 fits (480 is 30 steps) and 240 does not (120 leaves 8).
  return step <= 1 || (value - minimum) % step == 0;
}

std::vector<Size> SizesOnRange(const v4l2_frmsize_stepwise& range) {
  std::vector<Size> sizes;
  for (const Size& size : kUsualSizes) {
    if (OnRange(size.first, range.min_width, range.max_width, range.step_width) &&
        OnRange(size.second, range.min_height, range.max_height, range.step_height)) {
      sizes.push_back(size);
    }
  }
  return sizes;
}

// For drivers without VIDIOC_ENUM_FRAMESIZES.
std::vector<Size> ProbedSizes(V4l2Device& device, uint32_t fourcc) {
  std::vector<Size> sizes;
  Size proposed{0, 0};
  for (const Size& size : kUsualSizes) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.pixelformat = fourcc;
    format.fmt.pix.width = size.first;
    format.fmt.pix.height = size.second;
    format.fmt.pix.field = V4L2_FIELD_ANY;
    // The call may succeed with another pixel format filled in; a size given for that one says
    // nothing about this one.
    if (device.Ioctl(VIDIOC_TRY_FMT, &format) != 0 || format.fmt.pix.pixelformat != fourcc) {
      continue;
    }
    const Size given(static_cast<int>(format.fmt.pix.width),
                     static_cast<int>(format.fmt.pix.height));
    if (given == size) {
      sizes.push_back(size);
    } else if (proposed.first == 0) {
      // Only the first adjusted size is kept, for use when no usual size is accepted as asked. If
      // 640 x 480 comes back unchanged and 800 x 600 comes back as 640 x 480, the list is just 640
      // x 480.
      proposed = given;
    }
  }
  if (!sizes.empty()) return sizes;
  if (proposed.first > 0 && proposed.second > 0) return {proposed};
  // Last resort: the size the device is set to now, provided it is already in this pixel format.
  v4l2_format current{};
  current.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (device.Ioctl(VIDIOC_G_FMT, &current) == 0 && current.fmt.pix.pixelformat == fourcc &&
      current.fmt.pix.width > 0 && current.fmt.pix.height > 0) {
    return {{static_cast<int>(current.fmt.pix.width), static_cast<int>(current.fmt.pix.height)}};
  }
  return {};
}

std::vector<Size> FrameSizes(V4l2Device& device, uint32_t fourcc) {
  v4l2_frmsizeenum entry{};
  entry.index = 0;
  entry.pixel_format = fourcc;
  if (device.Ioctl(VIDIOC_ENUM_FRAMESIZES, &entry) != 0) return ProbedSizes(device, fourcc);
  // A range is described whole by the entry at index 0, so there is nothing more to ask for.
  if (entry.type != V4L2_FRMSIZE_TYPE_DISCRETE) return SizesOnRange(entry.stepwise);
  std::vector<Size> sizes;
  do {
    sizes.emplace_back(entry.discrete.width, entry.discrete.height);
    // The call overwrote the entry, so it is cleared and refilled. Each pass adds one size, which
    // makes the count the next index.
    entry = v4l2_frmsizeenum{};
    entry.index = static_cast<uint32_t>(sizes.size());
    entry.pixel_format = fourcc;
  } while (entry.index < kMaxListEntries && device.Ioctl(VIDIOC_ENUM_FRAMESIZES, &entry) == 0 &&
           entry.type == V4L2_FRMSIZE_TYPE_DISCRETE);
  return sizes;
}

}  // namespace

std::vector<V4l2Format> ListV4l2Formats(V4l2Device& device) {
  std::vector<PixelFormat> native;
  std::vector<PixelFormat> emulated;
  for (uint32_t index = 0; index < kMaxListEntries; ++index) {
    v4l2_fmtdesc entry{};
    entry.index = index;
    entry.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (device.Ioctl(VIDIOC_ENUM_FMT, &entry) != 0) break;
    if (!CanConvertToRgb(entry.pixelformat)) continue;
    const char* text = reinterpret_cast<const char*>(entry.description);
    PixelFormat found{entry.pixelformat,
                      std::string(text, strnlen(text, sizeof entry.description))};
    (entry.flags & V4L2_FMT_FLAG_EMULATED ? emulated : native).push_back(std::move(found));
  }
  std::vector<V4l2Format> formats;
  for (const PixelFormat& pixel : native.empty() ? emulated : native) {
    for (const Size& size : FrameSizes(device, pixel.fourcc))
      formats.push_back({pixel.fourcc, size.first, size.second, pixel.desc});
  }
  return formats;
}
