#include "capture/v4l2_pixel_conversion.h"

#include <linux/videodev2.h>
#include <turbojpeg.h>

#include <algorithm>

namespace {

uint8_t Clamp(int value) {
  return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
}

// ITU-R BT.601 with studio range (Y 16..235), as cameras send raw Y'CbCr.
void YuvToRgb(int y, int u, int v, uint8_t* rgb) {
  const int c = 298 * (y - 16) + 128;
  const int d = u - 128;
  const int e = v - 128;
  rgb[0] = Clamp((c + 409 * e) >> 8);
  rgb[1] = Clamp((c - 100 * d - 208 * e) >> 8);
  rgb[2] = Clamp((c + 516 * d) >> 8);
}

bool IsJpeg(uint32_t pixelFormat) {
  return pixelFormat == V4L2_PIX_FMT_MJPEG || pixelFormat == V4L2_PIX_FMT_JPEG;
}

bool IsPlanar(uint32_t pixelFormat) {
  return pixelFormat == V4L2_PIX_FMT_YUV420 || pixelFormat == V4L2_PIX_FMT_YVU420 ||
         pixelFormat == V4L2_PIX_FMT_NV12 || pixelFormat == V4L2_PIX_FMT_NV21;
}

// Bytes of one row of the first plane, without padding.
int PackedRowBytes(uint32_t pixelFormat, int width) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
      return (width + 1) / 2 * 4;
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
      return width * 3;
    default:
      return width;  // GREY, and the luma plane of the planar formats
  }
}

// The frame ends with the end-of-image marker (padding after it aside): it
// was not cut off on the way.
bool EndsWithEoi(const uint8_t* data, size_t size) {
  while (size > 2 && data[size - 1] == 0x00)
    --size;
  return size >= 2 && data[size - 2] == 0xFF && data[size - 1] == 0xD9;
}

}  // namespace

bool CanConvertToRgb(uint32_t pixelFormat) {
  switch (pixelFormat) {
    case V4L2_PIX_FMT_YUYV:
    case V4L2_PIX_FMT_UYVY:
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
    case V4L2_PIX_FMT_GREY:
      return true;
    default:
      return IsJpeg(pixelFormat) || IsPlanar(pixelFormat);
  }
}

struct V4l2FrameConverter::JpegDecoder {
  JpegDecoder() : handle(tjInitDecompress()) {}
  ~JpegDecoder() {
    if (handle) tjDestroy(handle);
  }
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;

  // Cameras' motion JPEG often leaves the Huffman tables out; libjpeg-turbo
  // then uses the standard ones, which is what such cameras encode with.
  bool Decode(const uint8_t* data, size_t size, int width, int height, uint8_t* rgb) {
    if (!handle || size < 4) return false;
    int jpegWidth = 0;
    int jpegHeight = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &jpegWidth, &jpegHeight,
                            &subsampling, &colorspace) != 0) {
      return false;
    }
    if (jpegWidth != width || jpegHeight != height) return false;
    if (tjDecompress2(handle, data, static_cast<unsigned long>(size), rgb, width, width * 3, height,
                      TJPF_RGB, TJFLAG_BOTTOMUP) == 0) {
      return true;
    }
    // Warnings about stray bytes in a complete frame are common and harmless;
    // a frame cut short decodes with grey rows and is dropped.
    return tjGetErrorCode(handle) == TJERR_WARNING && EndsWithEoi(data, size);
  }

  tjhandle handle;
};

V4l2FrameConverter::V4l2FrameConverter(const V4l2FrameLayout& layout) : layout_(layout) {
  layout_.bytesPerLine =
      std::max(layout_.bytesPerLine, PackedRowBytes(layout_.pixelFormat, layout_.width));
  if (IsJpeg(layout_.pixelFormat)) jpeg_ = std::make_unique<JpegDecoder>();
}

V4l2FrameConverter::~V4l2FrameConverter() = default;

bool V4l2FrameConverter::Convert(const uint8_t* data, size_t bytesUsed, uint8_t* rgb) {
  const int width = layout_.width;
  const int height = layout_.height;
  if (width <= 0 || height <= 0 || !data) return false;
  if (jpeg_) return jpeg_->Decode(data, bytesUsed, width, height, rgb);

  const uint32_t format = layout_.pixelFormat;
  const size_t stride = static_cast<size_t>(layout_.bytesPerLine);
  const size_t lumaBytes = stride * height;
  const size_t chromaRows = static_cast<size_t>(height + 1) / 2;
  const bool semiPlanar = format == V4L2_PIX_FMT_NV12 || format == V4L2_PIX_FMT_NV21;
  // Three-plane formats: each chroma plane has half the luma plane's stride.
  // Semi-planar ones share it, but a chroma row holds a Cb, Cr pair for every
  // two pixels: at an odd width one byte more than a packed luma row.
  const size_t chromaStride = semiPlanar ? std::max(stride, static_cast<size_t>(width + 1) / 2 * 2)
                                         : std::max(stride / 2, static_cast<size_t>(width + 1) / 2);
  size_t needed = stride * (height - 1) + PackedRowBytes(format, width);
  if (IsPlanar(format)) {
    needed = lumaBytes + (semiPlanar ? chromaStride * chromaRows : 2 * chromaStride * chromaRows);
  }
  if (bytesUsed < needed) return false;

  const uint8_t* uPlane = data + lumaBytes;
  const uint8_t* vPlane = uPlane + chromaStride * chromaRows;
  if (format == V4L2_PIX_FMT_YVU420) std::swap(uPlane, vPlane);

  for (int y = 0; y < height; ++y) {
    const uint8_t* in = data + stride * y;
    uint8_t* out = rgb + static_cast<size_t>(height - 1 - y) * width * 3;
    switch (format) {
      case V4L2_PIX_FMT_YUYV:
      case V4L2_PIX_FMT_UYVY: {
        const bool yFirst = format == V4L2_PIX_FMT_YUYV;
        for (int x = 0; x < width; ++x) {
          const uint8_t* pair = in + x / 2 * 4;
          const int luma = yFirst ? pair[(x & 1) * 2] : pair[1 + (x & 1) * 2];
          const int u = yFirst ? pair[1] : pair[0];
          const int v = yFirst ? pair[3] : pair[2];
          YuvToRgb(luma, u, v, out + x * 3);
        }
        break;
      }
      case V4L2_PIX_FMT_RGB24:
        std::copy(in, in + width * 3, out);
        break;
      case V4L2_PIX_FMT_BGR24:
        for (int x = 0; x < width; ++x) {
          out[x * 3] = in[x * 3 + 2];
          out[x * 3 + 1] = in[x * 3 + 1];
          out[x * 3 + 2] = in[x * 3];
        }
        break;
      case V4L2_PIX_FMT_GREY:
        for (int x = 0; x < width; ++x)
          out[x * 3] = out[x * 3 + 1] = out[x * 3 + 2] = in[x];
        break;
      default: {  // planar 4:2:0
        const size_t chromaRow = chromaStride * (y / 2);
        for (int x = 0; x < width; ++x) {
          int u;
          int v;
          if (semiPlanar) {
            const uint8_t* pair = uPlane + chromaRow + x / 2 * 2;
            u = format == V4L2_PIX_FMT_NV12 ? pair[0] : pair[1];
            v = format == V4L2_PIX_FMT_NV12 ? pair[1] : pair[0];
          } else {
            u = uPlane[chromaRow + x / 2];
            v = vPlane[chromaRow + x / 2];
          }
          YuvToRgb(in[x], u, v, out + x * 3);
        }
        break;
      }
    }
  }
  return true;
}
