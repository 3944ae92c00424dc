// Grey picture, edge picture and processed view: exact values on small
// fixtures, and bit-identity with the straightforward forms on random frames.
#include <gtest/gtest.h>

#include <random>

#include "tests/tracker/reference_pipeline.h"
#include "tests/tracker/test_support.h"
#include "tracker/edge_image.h"
#include "tracker/gray_image.h"

namespace {

struct GrayCase {
  uint8_t r, g, b, gray;
};

TEST(GrayImage, ExactValuesOfTheInvertedLuminance) {
  // Black and white are exact; the others are floors of exact sums.
  const GrayCase cases[] = {
      {0, 0, 0, 255},       {255, 255, 255, 0}, {255, 0, 0, 200},  // 0.7874 x 255 = 200.787
      {0, 255, 0, 72},                                             // 0.2848 x 255 = 72.624
      {0, 0, 255, 236},                                            // 0.9278 x 255 = 236.589
      {128, 128, 128, 127},
  };
  for (const GrayCase& c : cases) {
    const uint8_t rgb[3] = {c.r, c.g, c.b};
    uint8_t gray = 0;
    ComputeGrayImage(&gray, rgb, 1, 1);
    EXPECT_EQ(gray, c.gray) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(GrayImage, MatchesTheDoublePrecisionFormOnEveryColour) {
  // All 2^24 colours as one 4096 x 4096 frame.
  const int side = 4096;
  std::vector<uint8_t> rgb(static_cast<size_t>(side) * side * 3);
  for (uint32_t i = 0; i < (1u << 24); ++i) {
    rgb[3 * i] = static_cast<uint8_t>(i >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(i >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(i);
  }
  std::vector<uint8_t> fast(static_cast<size_t>(side) * side);
  std::vector<uint8_t> reference(fast.size());
  ReferenceGrayImage(reference.data(), rgb.data(), side, side);
  ComputeGrayImage(fast.data(), rgb.data(), side, side);
  EXPECT_TRUE(fast == reference);
  std::fill(fast.begin(), fast.end(), 0);
  ComputeGrayImageScalar(fast.data(), rgb.data(), side, side);
  EXPECT_TRUE(fast == reference);
  // Sizes that leave a tail after the 16-pixel steps.
  for (int width : {1, 15, 17, 33}) {
    std::fill(fast.begin(), fast.end(), 0);
    ComputeGrayImage(fast.data(), rgb.data() + 3 * 1000, width, 1);
    EXPECT_TRUE(std::equal(fast.begin(), fast.begin() + width, reference.begin() + 1000)) << width;
  }
}

class EdgeImageTest : public TrackerTest {
 protected:
  void SetUpPicture(int width, int height) {
    ASSERT_EQ(InitSegmentDetector(width, height, 10, 10, TinyModelFile().c_str()), 1);
    width_ = width;
    height_ = height;
  }
  std::vector<uint8_t> Edges(const std::vector<uint8_t>& gray, int threshold) {
    std::vector<uint8_t> edge(gray.size(), 77);
    ComputeEdgeImage(gray.data(), threshold, edge.data());
    return edge;
  }
  uint8_t At(const std::vector<uint8_t>& p, int x, int y) const { return p[y * width_ + x]; }
  int width_ = 0;
  int height_ = 0;
};

TEST_F(EdgeImageTest, SingleDarkPixelRespondsWith127UpToThreshold127) {
  SetUpPicture(9, 7);
  std::vector<uint8_t> gray = Picture(9, 7);
  gray[3 * 9 + 4] = 255;  // one black pixel on white, in grey terms
  EXPECT_EQ(ReferenceSmooth(gray.data(), 9, 7, 4, 3), 1020);
  EXPECT_EQ(ReferenceSmooth(gray.data(), 9, 7, 5, 3), 510);
  const struct {
    int threshold;
    uint8_t response;
  } cases[] = {{0, 127}, {25, 127}, {127, 127}, {128, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(At(Edges(gray, c.threshold), 4, 3), c.response) << c.threshold;
}

TEST_F(EdgeImageTest, BordersMirrorWithoutRepeatingTheBorderPixel) {
  // A bright grey pixel next to the left border: column -1 reads column 1, so
  // S(0, y) = 1020 (not 510 as with zero padding or border repetition), and
  // the pixel's response is (4 x 1020 - 1020 - 3 x 510) / 16 = 95.6 -> 95.
  SetUpPicture(9, 7);
  std::vector<uint8_t> gray = Picture(9, 7);
  gray[3 * 9 + 1] = 255;
  EXPECT_EQ(ReferenceSmooth(gray.data(), 9, 7, 0, 3), 1020);
  EXPECT_EQ(At(Edges(gray, 0), 1, 3), 95);
  // The same on every border and at a corner-adjacent pixel.
  std::vector<uint8_t> bottom = Picture(9, 7);
  bottom[1 * 9 + 4] = 255;
  EXPECT_EQ(At(Edges(bottom, 0), 4, 1), 95);
  std::vector<uint8_t> right = Picture(9, 7);
  right[3 * 9 + 7] = 255;
  EXPECT_EQ(At(Edges(right, 0), 7, 3), 95);
  std::vector<uint8_t> top = Picture(9, 7);
  top[5 * 9 + 4] = 255;
  EXPECT_EQ(At(Edges(top, 0), 4, 5), 95);
  std::vector<uint8_t> corner = Picture(9, 7);
  corner[1 * 9 + 1] = 255;  // both mirrors: (4 x 1020 - 2 x 1020 - 2 x 510) / 16
  EXPECT_EQ(At(Edges(corner, 0), 1, 1), 63);
  EXPECT_EQ(ReferenceSmooth(corner.data(), 9, 7, 0, 0), 4 * 255);
}

TEST_F(EdgeImageTest, UniformPicturesGiveNoResponseAndTheFrameIsAlwaysZero) {
  SetUpPicture(12, 10);
  for (uint8_t level : {0, 1, 128, 255}) {
    const std::vector<uint8_t> edge = Edges(Picture(12, 10, level), 0);
    for (uint8_t v : edge)
      ASSERT_EQ(v, 0) << int(level);
  }
  std::mt19937 rng(7);
  std::vector<uint8_t> gray = Picture(12, 10);
  for (auto& v : gray)
    v = static_cast<uint8_t>(rng());
  const std::vector<uint8_t> edge = Edges(gray, 0);
  for (int x = 0; x < 12; ++x)
    EXPECT_EQ(At(edge, x, 0) | At(edge, x, 9), 0);
  for (int y = 0; y < 10; ++y)
    EXPECT_EQ(At(edge, 0, y) | At(edge, 11, y), 0);
}

TEST_F(EdgeImageTest, NegativeThresholdActsAsZero) {
  SetUpPicture(12, 10);
  std::mt19937 rng(3);
  std::vector<uint8_t> gray = Picture(12, 10);
  for (auto& v : gray)
    v = static_cast<uint8_t>(rng());
  EXPECT_EQ(Edges(gray, -5), Edges(gray, 0));
}

TEST_F(EdgeImageTest, MatchesTheDirectFormOnRandomFrames) {
  SetUpPicture(320, 240);
  std::mt19937 rng(12345);
  std::vector<uint8_t> gray = Picture(320, 240);
  std::vector<uint8_t> reference(gray.size());
  for (int trial = 0; trial < 24; ++trial) {
    // Noise of varying amplitude over a smooth ramp, plus thin lines.
    const int amplitude = 1 + trial * 10;
    for (int y = 0; y < 240; ++y) {
      for (int x = 0; x < 320; ++x) {
        const int v = (x + y) / 3 + static_cast<int>(rng() % amplitude);
        gray[y * 320 + x] = static_cast<uint8_t>(std::min(v, 255));
      }
    }
    for (int k = 0; k < 5; ++k) {
      const int y = rng() % 240;
      for (int x = 0; x < 320; ++x)
        gray[y * 320 + x] = 255;
    }
    const int threshold = trial % 6 == 0 ? 0 : static_cast<int>(rng() % 51);
    ReferenceEdgeImage(gray.data(), 320, 240, threshold, reference.data());
    ASSERT_EQ(Edges(gray, threshold), reference) << "trial " << trial;
  }
}

TEST_F(EdgeImageTest, NothingHappensWithoutTheEdgeStage) {
  // Never set up: the call must not touch the picture.
  const std::vector<uint8_t> gray = Picture(9, 7, 30);
  EXPECT_EQ(Edges(gray, 0), std::vector<uint8_t>(gray.size(), 77));
}

TEST_F(EdgeImageTest, ProcessedViewRepeatsTheEdgeByteThreeTimes) {
  trackerState.edgeImage = {0, 9, 255, 128};
  std::vector<uint8_t> rgb(12, 1);
  EdgeImageToRgb(rgb.data(), 2, 2);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{0, 0, 0, 9, 9, 9, 255, 255, 255, 128, 128, 128}));
  // Whole 16-pixel steps and a tail.
  trackerState.edgeImage.resize(37);
  for (int i = 0; i < 37; ++i)
    trackerState.edgeImage[i] = static_cast<uint8_t>(7 * i);
  std::vector<uint8_t> wide(37 * 3, 1);
  EdgeImageToRgb(wide.data(), 37, 1);
  for (int i = 0; i < 37; ++i) {
    for (int c = 0; c < 3; ++c)
      ASSERT_EQ(wide[3 * i + c], 7 * i % 256) << i;
  }
}

}  // namespace
