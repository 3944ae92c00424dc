// A JPEG file through the imaging adapter's file operations, as the counter
// window loads its digit pictures: open (decoding it whole), read the size
// and layout, size a buffer and copy the picture into it. A file that cannot
// be used must give one of the adapter's error codes.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "media/image_file.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

struct ImageFileCloser {
  void operator()(ImageFile* file) const { ImageFileClose(file); }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 18) return -1;
  const MemoryFile file(data, size);
  int error = -1;
  const std::unique_ptr<ImageFile, ImageFileCloser> image(
      ImageFileOpen(file.Path().c_str(), &error));
  if (!image) {
    Check(error == kImageErrAccess || error == kImageErrFormat || error == kImageErrData ||
          error == kImageErrMemory);
    return 0;
  }
  Check(error == kImageErrNone);
  int width = 0, height = 0, colorMode = 0, dataType = 0;
  Check(ImageFileReadInfo(image.get(), 0, &width, &height, &colorMode, &dataType) == kImageErrNone);
  Check(width > 0 && height > 0 && colorMode == kImageColorRgb && dataType == kImageDataByte);
  const int bytes = ImageDataSize(width, height, colorMode, dataType);
  if (bytes == 0) return 0;  // too big for the toolkit's int sizes: the caller refuses it
  Check(static_cast<long long>(bytes) == static_cast<long long>(width) * height * 3);
  std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
  Check(ImageFileReadData(image.get(), pixels.data(), 0, kImageColorRgb) == kImageErrNone);
  return 0;
}
