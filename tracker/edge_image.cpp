#include "tracker/edge_image.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>

#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

// The row stages are forced inline so that each build of the filter below
// (AVX2 and baseline) vectorises them for its own instruction set.
#define EDGE_STAGE inline __attribute__((always_inline))

// Horizontal 1 2 1 of one grey row; the column outside each border mirrors
// the first inner one (column -1 reads column 1, column W reads W - 2).
EDGE_STAGE void SmoothRow(const uint8_t* __restrict gray, int width, int16_t* __restrict out) {
  out[0] = static_cast<int16_t>(2 * gray[1] + 2 * gray[0]);
  for (int x = 1; x < width - 1; ++x) {
    out[x] = static_cast<int16_t>(gray[x - 1] + 2 * gray[x] + gray[x + 1]);
  }
  out[width - 1] = static_cast<int16_t>(2 * gray[width - 2] + 2 * gray[width - 1]);
}

EDGE_STAGE int MirrorRow(int y, int height) {
  if (y < 0) return 1;
  if (y >= height) return height - 2;
  return y;
}

EDGE_STAGE void VerticalSum(const int16_t* __restrict above, const int16_t* __restrict here,
                            const int16_t* __restrict below, int width, int16_t* __restrict out) {
  for (int x = 0; x < width; ++x) {
    out[x] = static_cast<int16_t>(above[x] + 2 * here[x] + below[x]);
  }
}

EDGE_STAGE void LaplacianRow(const int16_t* __restrict sUp, const int16_t* __restrict s,
                             const int16_t* __restrict sDown, int width, int16_t threshold,
                             uint8_t* __restrict edge) {
  for (int x = 1; x < width - 1; ++x) {
    const int16_t laplacian =
        static_cast<int16_t>(4 * s[x] - s[x - 1] - s[x + 1] - sUp[x] - sDown[x]);
    edge[x] = laplacian < threshold ? 0 : static_cast<uint8_t>(laplacian >> 4);
  }
}

// S = (1 2 1)^T (1 2 1) G, unnormalised (16 x the smoothed grey, 0..4080),
// is built a row at a time as the vertical 1 2 1 of horizontally smoothed
// rows, and the Laplacian of row y - 1 follows as soon as S of row y exists.
// All of it fits 16 bits (|L| <= 16320), and integer sums do not depend on
// their order, so this gives the direct 3 x 3 form's values exactly.
EDGE_STAGE void EdgeImageRows(const uint8_t* grayImage, int edgeThreshold, uint8_t* edgeImage) {
  SegmentDetector& det = segmentDetector;
  if (det.smoothBuffer.empty()) return;
  const int width = det.imageWidth;
  const int height = det.imageHeight;
  int16_t* rows = det.smoothBuffer.data();
  int16_t* h[3] = {rows, rows + width, rows + 2 * width};                  // grey rows y-1, y, y+1
  int16_t* s[3] = {rows + 3 * width, rows + 4 * width, rows + 5 * width};  // S rows y-2, y-1, y
  const int16_t threshold = static_cast<int16_t>(16 * std::clamp(edgeThreshold, 0, 256));

  std::memset(edgeImage, 0, static_cast<size_t>(width) * height);
  SmoothRow(grayImage + MirrorRow(-1, height) * width, width, h[0]);
  SmoothRow(grayImage, width, h[1]);
  for (int y = 0; y < height; ++y) {
    SmoothRow(grayImage + MirrorRow(y + 1, height) * width, width, h[2]);
    VerticalSum(h[0], h[1], h[2], width, s[2]);
    if (y >= 2) LaplacianRow(s[0], s[1], s[2], width, threshold, edgeImage + (y - 1) * width);
    std::rotate(h, h + 1, h + 3);
    std::rotate(s, s + 1, s + 3);
  }
}

__attribute__((target("avx2"))) void EdgeImageAvx2(const uint8_t* grayImage, int edgeThreshold,
                                                   uint8_t* edgeImage) {
  EdgeImageRows(grayImage, edgeThreshold, edgeImage);
}

void EdgeImageBaseline(const uint8_t* grayImage, int edgeThreshold, uint8_t* edgeImage) {
  EdgeImageRows(grayImage, edgeThreshold, edgeImage);
}

}  // namespace

// Chosen at the first call rather than by the loader (an ifunc resolver runs
// before sanitizer runtimes are up, and crashes under ThreadSanitizer).
void ComputeEdgeImage(const uint8_t* grayImage, int edgeThreshold, uint8_t* edgeImage) {
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2) {
    EdgeImageAvx2(grayImage, edgeThreshold, edgeImage);
  } else {
    EdgeImageBaseline(grayImage, edgeThreshold, edgeImage);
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
