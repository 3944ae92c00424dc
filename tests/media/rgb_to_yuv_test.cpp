// The RGB to 4:2:0 conversion of the lossy recordings: hand-checked colours
// in both ranges, the row order, odd edges, and agreement with FFmpeg's own
// scaler on a smooth picture.
#include "media/rgb_to_yuv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace {

struct Planes {
  Planes(int width, int height)
      : width(width),
        height(height),
        y(static_cast<size_t>(width) * height),
        u(static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2)),
        v(u.size()) {}
  void Convert(const std::vector<uint8_t>& rgb, bool fullRange) {
    uint8_t* const planes[3] = {y.data(), u.data(), v.data()};
    const int strides[3] = {width, (width + 1) / 2, (width + 1) / 2};
    RgbToYuv420(rgb.data(), width, height, fullRange, planes, strides);
  }
  int width, height;
  std::vector<uint8_t> y, u, v;
};

std::vector<uint8_t> Uniform(int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = r;
    rgb[i + 1] = g;
    rgb[i + 2] = b;
  }
  return rgb;
}

TEST(RgbToYuv420, PrimaryColoursInBothRanges) {
  // BT.601: full range as JPEG files hold it, studio range as MPEG streams.
  const struct {
    uint8_t r, g, b;
    bool full;
    int y, u, v;
  } cases[] = {
      {255, 255, 255, true, 255, 128, 128}, {0, 0, 0, true, 0, 128, 128},
      {255, 0, 0, true, 76, 85, 255},       {0, 255, 0, true, 150, 44, 21},
      {0, 0, 255, true, 29, 255, 107},      {255, 255, 255, false, 235, 128, 128},
      {0, 0, 0, false, 16, 128, 128},       {255, 0, 0, false, 81, 90, 240},
      {0, 0, 255, false, 41, 240, 110},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.r) << " " << int(c.g) << " " << int(c.b)
                                      << (c.full ? " full" : " studio"));
    Planes planes(2, 2);
    planes.Convert(Uniform(2, 2, c.r, c.g, c.b), c.full);
    for (uint8_t luma : planes.y)
      EXPECT_EQ(luma, c.y);
    EXPECT_EQ(planes.u[0], c.u);
    EXPECT_EQ(planes.v[0], c.v);
  }
}

TEST(RgbToYuv420, RowsComeTopFirstAndOddEdgesUseThePixelsThereAre) {
  // 3 x 3, bottom row first: the bottom row white, the rest black; the right
  // column red in the top two rows.
  const int w = 3, h = 3;
  std::vector<uint8_t> rgb = Uniform(w, h, 0, 0, 0);
  for (int x = 0; x < w; ++x)
    rgb[x * 3] = rgb[x * 3 + 1] = rgb[x * 3 + 2] = 255;  // buffer row 0: the bottom
  for (int y = 1; y < h; ++y)
    rgb[(y * w + 2) * 3] = 255;
  Planes planes(w, h);
  planes.Convert(rgb, true);
  // Luma: top row (output row 0) black, red at its end; bottom row white.
  EXPECT_EQ(planes.y[0], 0);
  EXPECT_EQ(planes.y[2], 76);
  EXPECT_EQ(planes.y[2 * w + 0], 255);
  // Chroma 2 x 2: the top-left block is all black; the top-right one is the
  // red column alone (two pixels, counted twice); the bottom-left one is the
  // white row's first two pixels (its row counted twice).
  EXPECT_EQ(planes.u[0], 128);
  EXPECT_EQ(planes.v[1], 255);
  EXPECT_EQ(planes.u[1], 85);
  EXPECT_EQ(planes.u[2], 128);
  EXPECT_EQ(planes.v[2], 128);
}

TEST(RgbToYuv420, WidePicturesConvertAsTheirEvenAlignedPieces) {
  // Wider than the rows the converter takes apart at a time, with an odd
  // width and height: the right part (from an even column) converted alone
  // gives the same samples as within the whole.
  const int w = 517, h = 5, cut = 258;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3), right;
  for (size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<uint8_t>((i * 2654435761u) >> 24);
  for (int y = 0; y < h; ++y) {
    right.insert(right.end(), rgb.begin() + (static_cast<long>(y) * w + cut) * 3,
                 rgb.begin() + (static_cast<long>(y) + 1) * w * 3);
  }
  for (const bool full : {true, false}) {
    Planes whole(w, h), part(w - cut, h);
    whole.Convert(rgb, full);
    part.Convert(right, full);
    for (int y = 0; y < h; ++y) {
      for (int x = cut; x < w; ++x)
        ASSERT_EQ(whole.y[y * w + x], part.y[y * (w - cut) + x - cut]) << x << "," << y;
    }
    const int cw = (w + 1) / 2, pw = (w - cut + 1) / 2;
    for (int cy = 0; cy < (h + 1) / 2; ++cy) {
      for (int cx = cut / 2; cx < cw; ++cx) {
        ASSERT_EQ(whole.u[cy * cw + cx], part.u[cy * pw + cx - cut / 2]) << cx << "," << cy;
        ASSERT_EQ(whole.v[cy * cw + cx], part.v[cy * pw + cx - cut / 2]) << cx << "," << cy;
      }
    }
  }
}

TEST(RgbToYuv420, AgreesWithFfmpegsScalerOnASmoothPicture) {
  const int w = 64, h = 48;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = static_cast<uint8_t>(x * 4);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = static_cast<uint8_t>(255 - x * 2 - y * 2);
    }
  }
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full range" : "studio range");
    Planes ours(w, h), theirs(w, h);
    ours.Convert(rgb, full);
    SwsContext* scaler = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_YUV420P,
                                        SWS_BICUBIC, nullptr, nullptr, nullptr);
    ASSERT_NE(scaler, nullptr);
    const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
    sws_setColorspaceDetails(scaler, coefficients, 1, coefficients, full ? 1 : 0, 0, 1 << 16,
                             1 << 16);
    const uint8_t* source[1] = {rgb.data() + static_cast<size_t>(h - 1) * w * 3};
    const int sourceStride[1] = {-w * 3};
    uint8_t* const planes[3] = {theirs.y.data(), theirs.u.data(), theirs.v.data()};
    const int strides[3] = {w, w / 2, w / 2};
    sws_scale(scaler, source, sourceStride, 0, h, planes, strides);
    sws_freeContext(scaler);
    int worstLuma = 0, worstChroma = 0;
    for (size_t i = 0; i < ours.y.size(); ++i)
      worstLuma = std::max(worstLuma, std::abs(ours.y[i] - theirs.y[i]));
    // Chroma away from the borders, where the scaler's filter reaches out.
    for (int cy = 1; cy < h / 2 - 1; ++cy) {
      for (int cx = 1; cx < w / 2 - 1; ++cx) {
        const size_t i = static_cast<size_t>(cy) * (w / 2) + cx;
        worstChroma = std::max(worstChroma, std::abs(ours.u[i] - theirs.u[i]));
        worstChroma = std::max(worstChroma, std::abs(ours.v[i] - theirs.v[i]));
      }
    }
    EXPECT_LE(worstLuma, 1);
    EXPECT_LE(worstChroma, 2);
  }
}

}  // namespace
