// The batch tracker's input: the bytes as a picture in a folder of PNG or
// JPEG files, and as a video file, through the frame reader (FFmpeg). A
// frame that comes out has a size and exactly width x height x 3 bytes;
// anything else is an Error or the End, never a crash. Only the first few
// frames of a video are decoded, so that one input costs little time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "media/frame_reader.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/scratch_folder.h"

namespace {

constexpr int kMaxFrames = 3;

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadFrames(FrameReader* reader) {
  std::vector<uint8_t> rgb;
  for (int k = 0; k < kMaxFrames; ++k) {
    int width = 0, height = 0;
    std::string error;
    const ReadStatus status = reader->Next(&rgb, &width, &height, &error);
    if (status == ReadStatus::End) return;
    if (status == ReadStatus::Error) {
      Check(!error.empty());
      continue;  // a folder goes on with its next file; a video stays failed
    }
    Check(width > 0 && height > 0);
    Check(rgb.size() == static_cast<size_t>(width) * height * 3);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  // The pictures go in this process's scratch folder, one at a time; made at
  // start, so that a TMPDIR that cannot take it stops the run before any input.
  ProcessScratchFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 18) return -1;
  const uint8_t how = data[0];
  ++data;
  --size;
  std::string error;
  FrameReader reader;
  if (how & 1) {
    const MemoryFile file(data, size);
    if (!reader.Open(file.Path(), &error)) {
      Check(!error.empty());
      return 0;
    }
    ReadFrames(&reader);
    return 0;
  }
  // One picture in the folder, named as PNG or JPEG.
  const std::string path = ScratchPath(how & 2 ? "frame.png" : "frame.jpg");
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, out) != size) std::abort();
  std::fclose(out);
  if (reader.Open(ProcessScratchFolder(), &error)) {
    ReadFrames(&reader);
  } else {
    Check(!error.empty());
  }
  std::remove(path.c_str());
  return 0;
}
