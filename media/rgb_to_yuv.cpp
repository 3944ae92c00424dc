#include "media/rgb_to_yuv.h"

#include <algorithm>

namespace {

// Coefficients in 1/65536, applied to 8-bit R, G, B. Full range (JPEG):
// Y' = .299 R + .587 G + .114 B, Cb = -.168736 R - .331264 G + .5 B + 128,
// Cr = .5 R - .418688 G - .081312 B + 128. Studio range scales Y' by 219/255
// and chroma by 224/255 and offsets Y' by 16. Each chroma row sums to 0, each
// luma row to at most 65536, so luma never leaves 0..255.
struct Coefficients {
  int yr, yg, yb, yOffset;
  int ur, ug, ub;
  int vr, vg, vb;
};
constexpr Coefficients kFull = {19595, 38470, 7471, 0, -11058, -21710, 32768, 32768, -27439, -5329};
constexpr Coefficients kStudio = {16829,  33039, 6416,  16,     -9714,
                                  -19070, 28784, 28784, -24103, -4681};

// Pixels of a row taken apart at a time: fixed buffers on the stack, so a
// frame needs no allocation.
constexpr int kSpan = 256;

struct Span {
  int r[kSpan + 1], g[kSpan + 1], b[kSpan + 1];  // one spare for an odd end
};

// Splits `count` packed pixels into planes; an odd count repeats the last
// pixel, so every chroma pair has two.
inline __attribute__((always_inline)) void Split(const uint8_t* __restrict in, int count,
                                                 Span& span) {
  for (int i = 0; i < count; ++i) {
    span.r[i] = in[3 * i];
    span.g[i] = in[3 * i + 1];
    span.b[i] = in[3 * i + 2];
  }
  span.r[count] = span.r[count - 1];
  span.g[count] = span.g[count - 1];
  span.b[count] = span.b[count - 1];
}

inline __attribute__((always_inline)) void Luma(const Span& span, int count, const Coefficients& c,
                                                uint8_t* __restrict out) {
  const int yr = c.yr, yg = c.yg, yb = c.yb, yOffset = c.yOffset;
  for (int i = 0; i < count; ++i) {
    out[i] = static_cast<uint8_t>(
        ((yr * span.r[i] + yg * span.g[i] + yb * span.b[i] + (1 << 15)) >> 16) + yOffset);
  }
}

// Cb and Cr of the 2 x 2 blocks: sums of four samples, so the coefficients'
// 1/65536 becomes 1/262144. The offset 128 goes in before the shift, so the
// rounding is to the nearest for either sign.
inline __attribute__((always_inline)) void Chroma(const Span& top, const Span& bottom, int pairs,
                                                  const Coefficients& c, uint8_t* __restrict cb,
                                                  uint8_t* __restrict cr) {
  const int ur = c.ur, ug = c.ug, ub = c.ub, vr = c.vr, vg = c.vg, vb = c.vb;
  constexpr int kRound = (128 << 18) + (1 << 17);
  for (int j = 0; j < pairs; ++j) {
    const int r = top.r[2 * j] + top.r[2 * j + 1] + bottom.r[2 * j] + bottom.r[2 * j + 1];
    const int g = top.g[2 * j] + top.g[2 * j + 1] + bottom.g[2 * j] + bottom.g[2 * j + 1];
    const int b = top.b[2 * j] + top.b[2 * j + 1] + bottom.b[2 * j] + bottom.b[2 * j + 1];
    cb[j] = static_cast<uint8_t>(std::clamp((ur * r + ug * g + ub * b + kRound) >> 18, 0, 255));
    cr[j] = static_cast<uint8_t>(std::clamp((vr * r + vg * g + vb * b + kRound) >> 18, 0, 255));
  }
}

inline __attribute__((always_inline)) void Convert(const uint8_t* rgbBottomUp, int width,
                                                   int height, bool fullRange,
                                                   uint8_t* const planes[3], const int strides[3]) {
  const Coefficients& c = fullRange ? kFull : kStudio;
  const long rowBytes = width * 3L;
  // Output row y is the picture's row y from the top: buffer row height-1-y.
  const auto row = [&](int y) { return rgbBottomUp + (height - 1 - y) * rowBytes; };
  Span top, bottom;
  for (int y = 0; y < height; y += 2) {
    const bool pair = y + 1 < height;  // an odd last row pairs with itself
    uint8_t* cb = planes[1] + static_cast<long>(y / 2) * strides[1];
    uint8_t* cr = planes[2] + static_cast<long>(y / 2) * strides[2];
    for (int x = 0; x < width; x += kSpan) {
      const int count = std::min(kSpan, width - x);
      Split(row(y) + 3L * x, count, top);
      Luma(top, count, c, planes[0] + static_cast<long>(y) * strides[0] + x);
      if (pair) {
        Split(row(y + 1) + 3L * x, count, bottom);
        Luma(bottom, count, c, planes[0] + static_cast<long>(y + 1) * strides[0] + x);
      }
      Chroma(top, pair ? bottom : top, (count + 1) / 2, c, cb + x / 2, cr + x / 2);
    }
  }
}

__attribute__((target("avx2"))) void ConvertAvx2(const uint8_t* rgbBottomUp, int width, int height,
                                                 bool fullRange, uint8_t* const planes[3],
                                                 const int strides[3]) {
  Convert(rgbBottomUp, width, height, fullRange, planes, strides);
}

void ConvertBaseline(const uint8_t* rgbBottomUp, int width, int height, bool fullRange,
                     uint8_t* const planes[3], const int strides[3]) {
  Convert(rgbBottomUp, width, height, fullRange, planes, strides);
}

}  // namespace

// Chosen at the first call, as the edge filter's build is.
void RgbToYuv420(const uint8_t* rgbBottomUp, int width, int height, bool fullRange,
                 uint8_t* const planes[3], const int strides[3]) {
  if (width <= 0 || height <= 0) return;
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2) {
    ConvertAvx2(rgbBottomUp, width, height, fullRange, planes, strides);
  } else {
    ConvertBaseline(rgbBottomUp, width, height, fullRange, planes, strides);
  }
}
