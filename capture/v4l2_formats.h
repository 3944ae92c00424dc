// The formats a camera offers, as the capture layer lists them: each pixel
// format we can turn into RGB, with each of its frame sizes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class V4l2Device;

struct V4l2Format {
  uint32_t pixelFormat = 0;  // V4L2 fourcc
  int width = 0;
  int height = 0;
  std::string desc;  // the driver's description of the pixel format
};

// Pixel formats in the driver's order, sizes in its order within each.
// libv4l2's software-decoded formats are left out unless the camera has
// none of its own that we convert. Frame sizes are the discrete ones the
// driver lists; a stepwise or continuous range gives the usual sizes
// (160 x 120 up to 1920 x 1080) that fall on it; a driver that lists none
// gives the usual sizes it accepts unchanged in VIDIOC_TRY_FMT, or else the
// one it proposes.
std::vector<V4l2Format> ListV4l2Formats(V4l2Device& device);
