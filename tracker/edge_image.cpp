#include "tracker/edge_image.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

// Horizontal 1 2 1 of one grey row; the column outside each border mirrors
// the first inner one (column -1 reads column 1, column W reads W - 2).
inline void SmoothRow(const uint8_t* gray, int width, int32_t* out) {
  out[0] = 2 * gray[1] + 2 * gray[0];
  for (int x = 1; x < width - 1; ++x)
    out[x] = gray[x - 1] + 2 * gray[x] + gray[x + 1];
  out[width - 1] = 2 * gray[width - 2] + 2 * gray[width - 1];
}

inline int MirrorRow(int y, int height) {
  if (y < 0) return 1;
  if (y >= height) return height - 2;
  return y;
}

}  // namespace

// S = (1 2 1)^T (1 2 1) G, unnormalised (16 x the smoothed grey, 0..4080),
// done as a vertical 1 2 1 of horizontally smoothed rows kept in a three-row
// ring, then the Laplacian of S. Integer throughout, so any order of the
// additions gives the same result as the direct 3x3 sum.
__attribute__((target_clones("avx2", "default"))) void ComputeEdgeImage(const uint8_t* grayImage,
                                                                        int edgeThreshold,
                                                                        uint8_t* edgeImage) {
  SegmentDetector& det = segmentDetector;
  if (det.smoothBuffer.empty()) return;
  const int width = det.imageWidth;
  const int height = det.imageHeight;
  int32_t* const smooth = det.smoothBuffer.data();
  int32_t* rows[3] = {det.smoothRows.data(), det.smoothRows.data() + width,
                      det.smoothRows.data() + 2 * width};

  // rows[k] holds the horizontal smoothing of grey row y - 1 + k (mirrored).
  SmoothRow(grayImage + MirrorRow(-1, height) * width, width, rows[0]);
  SmoothRow(grayImage, width, rows[1]);
  for (int y = 0; y < height; ++y) {
    SmoothRow(grayImage + MirrorRow(y + 1, height) * width, width, rows[2]);
    const int32_t* above = rows[0];
    const int32_t* here = rows[1];
    const int32_t* below = rows[2];
    int32_t* s = smooth + y * width;
    for (int x = 0; x < width; ++x)
      s[x] = above[x] + 2 * here[x] + below[x];
    std::rotate(rows, rows + 1, rows + 3);
  }

  const int32_t threshold = 16 * std::max(edgeThreshold, 0);
  std::memset(edgeImage, 0, static_cast<size_t>(width) * height);
  for (int y = 1; y < height - 1; ++y) {
    const int32_t* s = smooth + y * width;
    const int32_t* sUp = s - width;
    const int32_t* sDown = s + width;
    uint8_t* e = edgeImage + y * width;
    for (int x = 1; x < width - 1; ++x) {
      const int32_t laplacian = 4 * s[x] - s[x - 1] - s[x + 1] - sUp[x] - sDown[x];
      e[x] = laplacian < threshold ? 0 : static_cast<uint8_t>(laplacian >> 4);
    }
  }
}

namespace {

// 16 edge bytes become 48 RGB bytes: each output block picks byte p / 3.
__attribute__((target("ssse3"))) void EdgeToRgbSsse3(uint8_t* __restrict rgb,
                                                     const uint8_t* __restrict edge, int count) {
  __m128i spread[3];
  for (int block = 0; block < 3; ++block) {
    alignas(16) int8_t index[16];
    for (int p = 0; p < 16; ++p)
      index[p] = static_cast<int8_t>((16 * block + p) / 3);
    spread[block] = _mm_load_si128(reinterpret_cast<const __m128i*>(index));
  }
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edge + i));
    __m128i* out = reinterpret_cast<__m128i*>(rgb + 3 * i);
    _mm_storeu_si128(out, _mm_shuffle_epi8(v, spread[0]));
    _mm_storeu_si128(out + 1, _mm_shuffle_epi8(v, spread[1]));
    _mm_storeu_si128(out + 2, _mm_shuffle_epi8(v, spread[2]));
  }
  for (; i < count; ++i)
    rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = edge[i];
}

}  // namespace

void EdgeImageToRgb(uint8_t* processedFrame, int width, int height) {
  const uint8_t* edge = trackerState.edgeImage.data();
  const int count = width * height;
  static const bool hasSsse3 = __builtin_cpu_supports("ssse3");
  if (hasSsse3) {
    EdgeToRgbSsse3(processedFrame, edge, count);
    return;
  }
  for (int i = 0; i < count; ++i) {
    processedFrame[3 * i] = edge[i];
    processedFrame[3 * i + 1] = edge[i];
    processedFrame[3 * i + 2] = edge[i];
  }
}
