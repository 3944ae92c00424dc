/*
 * Compresses packed RGB to JPEG in memory, and can decode the result straight back to give a frame
 * its compression losses. The short EncodeJpeg fills in default settings and calls the full one,
 * and JpegRoundTrip builds on the short one. Nothing is kept between calls: each makes its own
 * TurboJPEG handle and frees it on every path.
 */
#include "media/jpeg_writer.h"

#include <turbojpeg.h>

#include <algorithm>
#include <memory>

namespace {

struct TurboDestroyer {
  void operator()(void* handle) const { tjDestroy(handle); }
};
// Buffers allocated by TurboJPEG must go back through tjFree, not delete or free.
struct TurboFreer {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

}  // namespace

bool EncodeJpeg(const uint8_t* rgb, int width, int height, const JpegSettings& settings,
                std::vector<uint8_t>* jpeg, std::string* error) {
  if (rgb == nullptr || jpeg == nullptr || width <= 0 || height <= 0) {
    if (error) *error = "no picture";
    return false;
  }
  const std::unique_ptr<void, TurboDestroyer> encoder(tjInitCompress());
  if (!encoder) {
    if (error) *error = tjGetErrorStr2(nullptr);
    return false;
  }
  // A null pointer with size 0 makes tjCompress2 allocate the output buffer itself.
  unsigned char* data = nullptr;
  unsigned long size = 0;
  const int flags = (settings.bottomRowFirst ? TJFLAG_BOTTOMUP : 0) | TJFLAG_ACCURATEDCT;
  const int result =
      tjCompress2(encoder.get(), rgb, width, width * 3, height, TJPF_RGB, &data, &size,
                  settings.fullChroma ? TJSAMP_444 : TJSAMP_420, settings.quality, flags);
  // Taken over before the result is checked, so a buffer left by a failed call is freed too.
  const std::unique_ptr<unsigned char, TurboFreer> owned(data);
  if (result != 0 || data == nullptr) {
    if (error) *error = tjGetErrorStr2(encoder.get());
    return false;
  }
  jpeg->assign(data, data + size);
  return true;
}

bool EncodeJpeg(const uint8_t* rgb, int width, int height, int quality,
                std::vector<uint8_t>* jpeg) {
  JpegSettings settings;
  settings.quality = quality;
  return EncodeJpeg(rgb, width, height, settings, jpeg);
}

bool JpegRoundTrip(uint8_t* rgb, int width, int height, int quality) {
  std::vector<uint8_t> jpeg;
  if (!EncodeJpeg(rgb, width, height, quality, &jpeg)) return false;
  const std::unique_ptr<void, TurboDestroyer> decoder(tjInitDecompress());
  if (!decoder) return false;
  // Decoding goes to a separate buffer, so a failure halfway leaves the caller's frame untouched.
  std::vector<uint8_t> decoded(static_cast<size_t>(width) * height * 3);
  // Bottom-up here matches the default used in compressing, so each row returns to its own place.
  if (tjDecompress2(decoder.get(), jpeg.data(), static_cast<unsigned long>(jpeg.size()),
                    decoded.data(), width, width * 3, height, TJPF_RGB,
                    TJFLAG_BOTTOMUP | TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING) != 0) {
    return false;
  }
  std::copy(decoded.begin(), decoded.end(), rgb);
  return true;
}
