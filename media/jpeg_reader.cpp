#include "media/jpeg_reader.h"

#include <turbojpeg.h>

#include <cstdio>
#include <memory>
#include <new>

#include "base/file_handle.h"
#include "media/image_file.h"

namespace {

// The largest picture read: far above the digit pictures (172 x 256) and any
// camera's, far below what would exhaust the machine.
constexpr long long kMaxJpegPixels = 64LL * 1024 * 1024;

struct TurboFreer {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// The file's bytes, or an error code.
int ReadWholeFile(const char* path, std::vector<unsigned char>* bytes) {
  FileHandle file(std::fopen(path, "rb"));
  if (!file) return kImageErrOpen;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return kImageErrAccess;
  long size = std::ftell(file.get());
  if (size < 0 || std::fseek(file.get(), 0, SEEK_SET) != 0) return kImageErrAccess;
  bytes->resize(static_cast<size_t>(size));
  if (size > 0 && std::fread(bytes->data(), 1, bytes->size(), file.get()) != bytes->size()) {
    return kImageErrAccess;
  }
  return kImageErrNone;
}

}  // namespace

int DecodeJpegFile(const char* path, DecodedPicture* picture) {
  if (!path || !picture) return kImageErrOpen;
  std::vector<unsigned char> bytes;
  int result = ReadWholeFile(path, &bytes);
  if (result != kImageErrNone) return result;
  // Too short for SOI + any marker: not a JPEG (an empty file lands here).
  if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return kImageErrFormat;

  std::unique_ptr<void, TurboFreer> decoder(tjInitDecompress());
  if (!decoder) return kImageErrMemory;
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()),
                          &width, &height, &subsampling, &colorspace) != 0) {
    return kImageErrData;
  }
  // A file cut inside its header can report success with a 0x0 picture.
  if (width <= 0 || height <= 0) return kImageErrData;
  // The header alone sets the size: a few bytes can claim 65500 x 65500,
  // which would have gigabytes allocated and cleared before a row is decoded.
  if (static_cast<long long>(width) * height > kMaxJpegPixels) return kImageErrMemory;
  // CMYK and YCCK pictures (print work, Photoshop) come out as CMYK and are
  // turned into RGB here; TurboJPEG decodes everything else to RGB itself.
  const bool inks = colorspace == TJCS_CMYK || colorspace == TJCS_YCCK;
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<unsigned char> cmyk;
  try {
    picture->rgb.assign(pixels * 3, 0);
    if (inks) cmyk.assign(pixels * 4, 0);
  } catch (const std::bad_alloc&) {
    return kImageErrMemory;
  }
  // Bottom row first, as the canvases draw; a warning (e.g. a file cut inside
  // the data, whose missing rows come out grey) is an error, not a picture.
  // Greyscale pictures come out as RGB with R = G = B.
  unsigned char* const target = inks ? cmyk.data() : picture->rgb.data();
  const int pixelSize = inks ? 4 : 3;
  if (tjDecompress2(decoder.get(), bytes.data(), static_cast<unsigned long>(bytes.size()), target,
                    width, width * pixelSize, height, inks ? TJPF_CMYK : TJPF_RGB,
                    TJFLAG_BOTTOMUP | TJFLAG_STOPONWARNING) != 0) {
    picture->rgb.clear();
    return kImageErrData;
  }
  // The samples are stored inverted (0 = full ink), the Adobe convention
  // that libjpeg-turbo, Photoshop and ImageMagick share, so each colour is
  // its own sample scaled by the key: R = C * K / 255, rounded.
  if (inks) {
    const auto scaled = [](unsigned sample, unsigned key) {
      return static_cast<unsigned char>((sample * key + 127) / 255);
    };
    for (size_t i = 0; i < pixels; ++i) {
      const unsigned char* in = &cmyk[i * 4];
      unsigned char* out = &picture->rgb[i * 3];
      out[0] = scaled(in[0], in[3]);
      out[1] = scaled(in[1], in[3]);
      out[2] = scaled(in[2], in[3]);
    }
  }
  picture->width = width;
  picture->height = height;
  return kImageErrNone;
}
