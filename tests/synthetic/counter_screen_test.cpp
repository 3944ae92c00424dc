// The counter screen on the desk, as the synthetic camera films it.
#include "synthetic/counter_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "synthetic/synthetic_camera.h"
#include "tests/synthetic/counter_screen.h"

namespace {

// A frontal camera 400 units above the origin with focal 400: one model unit
// is one pixel, x = X + width / 2, y = Y + height / 2.
constexpr int kWidth = 720;
constexpr int kHeight = 300;

CameraPose Frontal() {
  CameraPose pose;
  pose.focal = 400;
  pose.translation[2] = 400;
  return pose;
}

std::shared_ptr<const DigitPictures> ArtDigits() {
  static const auto digits = std::make_shared<const DigitPictures>(DigitPicturesFromArt());
  return digits;
}

// A 688-unit screen whose canvas pixels land one on one pixel at the
// frontal view: canvas pixel (i, j) is picture pixel (16 + i, 22 + j).
CounterScreen CanvasSizedScreen(int number) {
  CounterScreen screen;
  screen.minX = -344.5f;
  screen.minY = -128.5f;
  screen.width = kCounterCanvasWidth;
  screen.number = number;
  screen.digits = ArtDigits();
  return screen;
}
constexpr int kCanvasLeft = 16;
constexpr int kCanvasBottom = 22;

std::vector<uint8_t> Render(const SyntheticScene& scene, const CameraPose& pose, int width = kWidth,
                            int height = kHeight) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  RenderSyntheticFrame(scene, pose, width, height, rgb.data());
  return rgb;
}

// The number the frame shows, read as the counter window's own test reads
// the window off the X screen: every cell must equal a digit picture.
std::string ReadScreen(const std::vector<uint8_t>& bottomRowFirst) {
  std::vector<uint8_t> topRowFirst(bottomRowFirst.size());
  const size_t row = static_cast<size_t>(kWidth) * 3;
  for (int y = 0; y < kHeight; ++y) {
    std::copy(&bottomRowFirst[y * row], &bottomRowFirst[(y + 1) * row],
              &topRowFirst[(kHeight - 1 - y) * row]);
  }
  std::vector<uint8_t> digits[10];
  for (int d = 0; d < 10; ++d)
    digits[d] = (*ArtDigits())[d];
  const ScreenImage screen{kWidth, kHeight, topRowFirst.data()};
  return ReadCounter(screen, kCanvasLeft, kHeight - 1 - kCanvasBottom, digits);
}

TEST(CounterScreenTest, FrontalViewShowsTheNumberAsTheCounterWindowDrawsIt) {
  const struct {
    int number;
    const char* shown;
  } cases[] = {{42, "0042"}, {9999, "9999"}, {0, "0000"}, {1203, "1203"}, {8765, "8765"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.number);
    SyntheticScene scene;
    scene.counterScreen = CanvasSizedScreen(c.number);
    const std::vector<uint8_t> frame = Render(scene, Frontal());
    EXPECT_EQ(ReadScreen(frame), c.shown);
    // The bezel around it, six pixels wide.
    const auto grey = [&](int x, int y) {
      return frame[(static_cast<size_t>(y) * kWidth + x) * 3];
    };
    EXPECT_EQ(grey(kCanvasLeft - 3, kCanvasBottom + 100), 30);
    EXPECT_EQ(grey(kCanvasLeft + 300, kCanvasBottom - 3), 30);
    EXPECT_EQ(grey(kCanvasLeft + 300, kCanvasBottom + kCounterCanvasHeight + 2), 30);
    EXPECT_EQ(grey(kCanvasLeft - 8, kCanvasBottom + 100), scene.backgroundLevel);
  }
}

TEST(CounterScreenTest, ScreenLiesOverThePaperAndIsDarkWithoutDigits) {
  SyntheticScene scene;
  scene.paperMinX = -400;
  scene.paperMaxX = 400;
  scene.paperMinY = -200;
  scene.paperMaxY = 200;
  scene.counterScreen = CanvasSizedScreen(1234);
  EXPECT_EQ(ReadScreen(Render(scene, Frontal())), "1234");

  scene.counterScreen->digits = nullptr;
  const std::vector<uint8_t> dark = Render(scene, Frontal());
  for (const int x : {kCanvasLeft + 10, kCanvasLeft + 344, kCanvasLeft + 680}) {
    EXPECT_EQ(dark[(static_cast<size_t>(kCanvasBottom + 128) * kWidth + x) * 3], 30) << x;
  }
  EXPECT_EQ(dark[(static_cast<size_t>(5) * kWidth + 5) * 3], scene.paperLevel);
}

// A screen outside the picture changes nothing: the layered drawing it
// switches on gives the default drawing's bytes.
TEST(CounterScreenTest, ScreenOutOfViewLeavesTheFrameAsItWas) {
  SyntheticScene scene;
  scene.lines = {{0, 0, 200, 0, 0}, {0, 150, 200, 150, 0}, {60, 0, 60, 150, 0}};
  scene.blurSigma = 0.5f;
  scene.noiseSigma = 1.5f;
  CameraPose pose;
  pose.translation[0] = -100;
  pose.translation[1] = -75;
  pose.translation[2] = 420;
  const std::vector<uint8_t> without = Render(scene, pose, 320, 240);
  CounterScreen screen = CanvasSizedScreen(5);
  screen.minX = 2000;
  scene.counterScreen = screen;
  EXPECT_EQ(Render(scene, pose, 320, 240), without);
}

// Seen at a slant, smaller and blurred, the screen is still where the
// camera model puts it: its digits darken the cells' middles, its bezel the
// edges, and the lit frame around each numeral stays light.
TEST(CounterScreenTest, PerspectiveAndBlurApplyToTheScreen) {
  SyntheticScene scene;
  scene.blurSigma = 0.8f;
  scene.noiseSigma = 1.0f;
  CounterScreen screen;
  screen.minX = -75;
  screen.minY = -28;
  screen.width = 150;
  screen.number = 8888;
  screen.digits = ArtDigits();
  scene.counterScreen = screen;
  const float eye[3] = {-60, -120, -380};
  const float target[3] = {0, 0, 0};
  const CameraPose pose = LookAtPose(400, eye, target);
  const std::vector<uint8_t> frame = Render(scene, pose, 320, 240);
  const auto at = [&](float X, float Y) {
    float x = 0, y = 0;
    EXPECT_TRUE(ProjectModelPoint(pose, 320, 240, X, Y, &x, &y));
    return frame[(static_cast<size_t>(y + 0.5f) * 320 + static_cast<int>(x + 0.5f)) * 3];
  };
  const float cell = 150.0f / 4, height = CounterScreenHeight(screen);
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    const float left = screen.minX + cell * p;
    // The 8's waist stroke, the light field beside it, the bezel below.
    EXPECT_LT(at(left + cell / 2, screen.minY + height / 2), 90);
    EXPECT_GT(at(left + cell * 0.15f, screen.minY + height / 2), 170);
    EXPECT_LT(at(left + cell / 2, screen.minY - 3), 60);
  }
}

TEST(CounterScreenTest, DigitsAreReadMostSignificantFirst) {
  const int cases[][5] = {{42, 0, 0, 4, 2}, {9999, 9, 9, 9, 9}, {1203, 1, 2, 0, 3}};
  for (const auto& c : cases) {
    for (int p = 0; p < 4; ++p)
      EXPECT_EQ(CounterDigit(c[0], p), c[p + 1]) << c[0] << " at " << p;
  }
}

// The art is drawn top row first; the counter window holds its pictures
// bottom row first, so the 7's bar belongs at the top rows of the buffer.
TEST(CounterScreenTest, DigitPicturesFromArtAreBottomRowFirst) {
  const DigitPictures digits = DigitPicturesFromArt();
  for (const std::vector<uint8_t>& picture : digits)
    ASSERT_EQ(picture.size(), static_cast<size_t>(kDigitBytes));
  const auto rowMean = [&](int row) {
    double sum = 0;
    for (int x = 20; x < kDigitWidth - 20; ++x)
      sum += digits[7][(static_cast<size_t>(row) * kDigitWidth + x) * 3];
    return sum / (kDigitWidth - 40);
  };
  EXPECT_LT(rowMean(kDigitHeight - 1 - 46), 100);  // the bar, near the top
  EXPECT_GT(rowMean(46), 170);                     // the stem's foot, near the bottom
}

}  // namespace
