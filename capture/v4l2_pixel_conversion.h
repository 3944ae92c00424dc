// Camera frames in their V4L2 pixel formats turned into the packed RGB,
// bottom row first, that the capture layer hands on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Whether frames of this pixel format (a V4L2 fourcc) can be converted.
bool CanConvertToRgb(uint32_t pixelFormat);

// How the device lays a frame out, as VIDIOC_S_FMT gave it back.
struct V4l2FrameLayout {
  uint32_t pixelFormat = 0;
  int width = 0;
  int height = 0;
  int bytesPerLine = 0;  // of the first plane; 0 or too small: rows packed
};

// Converts the frames of one layout; keeps the JPEG decoder between frames.
class V4l2FrameConverter {
 public:
  explicit V4l2FrameConverter(const V4l2FrameLayout& layout);
  ~V4l2FrameConverter();
  V4l2FrameConverter(const V4l2FrameConverter&) = delete;
  V4l2FrameConverter& operator=(const V4l2FrameConverter&) = delete;

  // Writes width x height x 3 bytes to `rgb`. False, with `rgb` in an
  // unspecified state, for a frame that is short, cut off or undecodable:
  // such a frame is to be dropped.
  bool Convert(const uint8_t* data, size_t bytesUsed, uint8_t* rgb);

 private:
  V4l2FrameLayout layout_;
  struct JpegDecoder;
  std::unique_ptr<JpegDecoder> jpeg_;
};
