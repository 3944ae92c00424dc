#include "tracker/gray_image.h"

#include <immintrin.h>

namespace {

// The single-precision BT.709 weights are exact multiples of 2^-24 and add up
// to exactly 1, so in units of 2^-24 the weighted sum is an exact integer
// below 2^32 and its floor is a shift. 0.2126f = 3566836 / 2^24, and so on.
constexpr uint32_t kWeightRed = 3566836;
constexpr uint32_t kWeightGreen = 11999065;
constexpr uint32_t kWeightBlue = 1211315;
static_assert(kWeightRed + kWeightGreen + kWeightBlue == (1u << 24), "weights must sum to 1");

inline uint8_t GrayOf(const uint8_t* rgb) {
  const uint32_t r = 255u - rgb[0];
  const uint32_t g = 255u - rgb[1];
  const uint32_t b = 255u - rgb[2];
  return static_cast<uint8_t>((kWeightRed * r + kWeightGreen * g + kWeightBlue * b) >> 24);
}

// Byte shuffle that picks channel `channel` of pixels 0..15 out of the 16-byte
// block `block` of 48 packed RGB bytes (0x80 = zero).
__m128i ChannelShuffle(int channel, int block) {
  alignas(16) int8_t index[16];
  for (int p = 0; p < 16; ++p) {
    const int byte = 3 * p + channel - 16 * block;
    index[p] = static_cast<int8_t>(byte >= 0 && byte < 16 ? byte : 0x80);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(index));
}

// 16 pixels a step: split the channels with byte shuffles, invert, widen to
// 32 bits and take the same exact integer sum as the scalar form.
__attribute__((target("avx2"))) void GrayImageAvx2(uint8_t* __restrict gray,
                                                   const uint8_t* __restrict rgb, int count) {
  __m128i shuffle[3][3];
  for (int c = 0; c < 3; ++c) {
    for (int b = 0; b < 3; ++b)
      shuffle[c][b] = ChannelShuffle(c, b);
  }
  const __m256i weight[3] = {_mm256_set1_epi32(kWeightRed), _mm256_set1_epi32(kWeightGreen),
                             _mm256_set1_epi32(kWeightBlue)};
  const __m128i ones = _mm_set1_epi8(-1);
  int i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i* src = reinterpret_cast<const __m128i*>(rgb + 3 * i);
    const __m128i block[3] = {_mm_loadu_si128(src), _mm_loadu_si128(src + 1),
                              _mm_loadu_si128(src + 2)};
    __m256i sumLow = _mm256_setzero_si256();
    __m256i sumHigh = _mm256_setzero_si256();
    for (int c = 0; c < 3; ++c) {
      __m128i channel = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(block[0], shuffle[c][0]),
                                                  _mm_shuffle_epi8(block[1], shuffle[c][1])),
                                     _mm_shuffle_epi8(block[2], shuffle[c][2]));
      channel = _mm_xor_si128(channel, ones);  // 255 - v
      const __m256i low = _mm256_cvtepu8_epi32(channel);
      const __m256i high = _mm256_cvtepu8_epi32(_mm_srli_si128(channel, 8));
      sumLow = _mm256_add_epi32(sumLow, _mm256_mullo_epi32(low, weight[c]));
      sumHigh = _mm256_add_epi32(sumHigh, _mm256_mullo_epi32(high, weight[c]));
    }
    // Lanes: sumLow = pixels 0-3 | 4-7, sumHigh = 8-11 | 12-15.
    const __m256i packed =
        _mm256_packus_epi32(_mm256_srli_epi32(sumLow, 24), _mm256_srli_epi32(sumHigh, 24));
    // packed lanes: 0-3, 8-11 | 4-7, 12-15 as 16-bit values.
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(packed), _mm256_extracti128_si256(packed, 1));
    // bytes: 0-3, 8-11, 4-7, 12-15.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(gray + i),
                     _mm_shuffle_epi32(bytes, _MM_SHUFFLE(3, 1, 2, 0)));
  }
  for (; i < count; ++i)
    gray[i] = GrayOf(rgb + 3 * i);
}

}  // namespace

void ComputeGrayImageScalar(uint8_t* grayImage, const uint8_t* rgbFrame, int width, int height) {
  const int count = width * height;
  for (int i = 0; i < count; ++i)
    grayImage[i] = GrayOf(rgbFrame + 3 * i);
}

void ComputeGrayImage(uint8_t* grayImage, const uint8_t* rgbFrame, int width, int height) {
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2) {
    GrayImageAvx2(grayImage, rgbFrame, width * height);
  } else {
    ComputeGrayImageScalar(grayImage, rgbFrame, width, height);
  }
}
