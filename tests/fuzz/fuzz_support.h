// What the fuzz targets share: the input handed to code that opens files by
// name, and frames built from a fuzz input.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// The input as an anonymous in-memory file; Path() names it for fopen and
// FFmpeg. Nothing touches the disk.
class MemoryFile {
 public:
  MemoryFile(const uint8_t* data, size_t size) : fd_(memfd_create("fuzz-input", 0)) {
    if (fd_ < 0) std::abort();
    size_t written = 0;
    while (written < size) {
      const ssize_t n = write(fd_, data + written, size - written);
      if (n <= 0) std::abort();
      written += static_cast<size_t>(n);
    }
  }
  ~MemoryFile() { close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// Damages a packed RGB frame (width x height) with the input: each step
// either overwrites a run of bytes with the input's own or fills a rectangle
// with one grey level (a hand, a shadow, a stray edge), until the input or
// `maxSteps` steps are used up. Real-looking frames with arbitrary damage
// reach further into the tracker and the counter reader than noise does.
inline void DamageFrame(FuzzedDataProvider* input, int width, int height, int maxSteps,
                        std::vector<uint8_t>* frame) {
  for (int step = 0; step < maxSteps && input->remaining_bytes() > 0 && !frame->empty(); ++step) {
    if (input->ConsumeBool()) {
      const size_t offset = input->ConsumeIntegralInRange<size_t>(0, frame->size() - 1);
      const size_t length = input->ConsumeIntegralInRange<size_t>(1, 4096);
      const std::vector<uint8_t> bytes = input->ConsumeBytes<uint8_t>(length);
      for (size_t i = 0; i < bytes.size() && offset + i < frame->size(); ++i)
        (*frame)[offset + i] = bytes[i];
    } else {
      const int x0 = input->ConsumeIntegralInRange(0, width - 1);
      const int y0 = input->ConsumeIntegralInRange(0, height - 1);
      const int x1 = input->ConsumeIntegralInRange(x0, width - 1);
      const int y1 = input->ConsumeIntegralInRange(y0, height - 1);
      const uint8_t level = input->ConsumeIntegral<uint8_t>();
      for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
          uint8_t* pixel = frame->data() + (static_cast<size_t>(y) * width + x) * 3;
          pixel[0] = pixel[1] = pixel[2] = level;
        }
      }
    }
  }
}
