// Decodes a whole JPEG file into packed RGB, bottom row first (internal to
// the imaging adapter).
#pragma once

#include <cstdint>
#include <vector>

struct DecodedPicture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;  // width x height x 3, bottom row first
};

// Returns an image error code (image_file.h); on success fills `picture`.
// Pictures above 64 megapixels are refused with kImageErrMemory before any
// memory is spent on them.
int DecodeJpegFile(const char* path, DecodedPicture* picture);
