#include "synthetic/synthetic_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Camera looking straight at the plane from distance `d` above (cx, cy): the
// model maps to x = f (X - cx) / d + 160, y = f (Y - cy) / d + 120.
CameraPose FaceOnPose(float focal, float cx, float cy, float d) {
  CameraPose pose;
  pose.focal = focal;
  pose.translation[0] = -cx;
  pose.translation[1] = -cy;
  pose.translation[2] = d;
  return pose;
}

class Frame {
 public:
  Frame(int width, int height)
      : width_(width), rgb_(static_cast<size_t>(width) * height * 3, 0x5A) {}
  uint8_t* data() { return rgb_.data(); }
  int Grey(int x, int y) const { return rgb_[(static_cast<size_t>(y) * width_ + x) * 3]; }
  bool operator==(const Frame& other) const { return rgb_ == other.rgb_; }
  const std::vector<uint8_t>& bytes() const { return rgb_; }

 private:
  int width_;
  std::vector<uint8_t> rgb_;
};

Frame Render(const SyntheticScene& scene, const CameraPose& pose, int width = kWidth,
             int height = kHeight, uint32_t frameIndex = 0) {
  Frame frame(width, height);
  RenderSyntheticFrame(scene, pose, width, height, frame.data(), frameIndex);
  return frame;
}

// Paper everywhere, no lines: a flat field at paperLevel.
SyntheticScene FlatScene(uint8_t level) {
  SyntheticScene scene;
  scene.paperLevel = level;
  scene.paperMinX = scene.paperMinY = -1e6f;
  scene.paperMaxX = scene.paperMaxY = 1e6f;
  return scene;
}

TEST(ProjectModelPointTest, FaceOnPoseMapsKnownPoints) {
  struct Case {
    float focal, cx, cy, d;
    int width, height;
    float X, Y, x, y;
  };
  const Case cases[] = {
      {400, 100, 75, 400, 320, 240, 0, 0, 60, 45},
      {400, 100, 75, 400, 320, 240, 200, 150, 260, 195},
      {400, 100, 75, 400, 320, 240, 100, 75, 160, 120},
      {400, 100, 75, 200, 320, 240, 110.5f, 70, 181, 110},
      {300, 0, 0, 600, 320, 240, -20, 40, 150, 140},
      // Odd sizes: the picture centre is the integer half.
      {400, 100, 75, 400, 321, 241, 100.25f, 75, 160.25f, 120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model (" << c.X << ", " << c.Y << ") d " << c.d);
    float x = -1, y = -1;
    ASSERT_TRUE(ProjectModelPoint(FaceOnPose(c.focal, c.cx, c.cy, c.d), c.width, c.height, c.X, c.Y,
                                  &x, &y));
    EXPECT_NEAR(x, c.x, 1e-4);
    EXPECT_NEAR(y, c.y, 1e-4);
  }
}

TEST(ProjectModelPointTest, PointsBehindTheCameraAreRejected) {
  // Tilted 60 degrees about the camera y axis: c.z = 400 - sin(60) X.
  CameraPose pose = FaceOnPose(400, 0, 0, 400);
  const float c = 0.5f, s = std::sqrt(3.0f) / 2;
  const float rotation[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  std::copy(rotation, rotation + 9, pose.rotation);
  float x = 0, y = 0;
  EXPECT_TRUE(ProjectModelPoint(pose, kWidth, kHeight, 400, 0, &x, &y));
  EXPECT_FALSE(ProjectModelPoint(pose, kWidth, kHeight, 470, 0, &x, &y));
  EXPECT_FALSE(ProjectModelPoint(pose, kWidth, kHeight, 1000, 30, &x, &y));
}

// Point-sampled frame (one sample per pixel) of a face-on view where model
// units are pixels: x = X + 60, y = Y + 45. The paper spans x 20..300, y 5..235.
class PointSampledFrameTest : public testing::Test {
 protected:
  void SetUp() override {
    scene_.supersampling = 1;
    scene_.lines = {{50, 20, 50, 120}, {20, 140, 180, 140}};
    ClutterItem corner;  // visible, off the paper
    corner.x1 = 0, corner.y1 = 0, corner.x2 = 15, corner.y2 = 15, corner.level = 70;
    corner.filled = true;
    ClutterItem underPaper;  // partly hidden by the paper
    underPaper.x1 = 0, underPaper.y1 = 100, underPaper.x2 = 60, underPaper.y2 = 110;
    underPaper.level = 90, underPaper.filled = true;
    ClutterItem bottom;
    bottom.x1 = 0, bottom.y1 = 195, bottom.x2 = 15, bottom.y2 = 215, bottom.level = 100;
    bottom.filled = true;
    ClutterItem stroke;  // drawn over `bottom`
    stroke.x1 = 0, stroke.y1 = 205, stroke.x2 = 15, stroke.y2 = 205, stroke.width = 3;
    stroke.level = 50;
    scene_.clutter = {corner, underPaper, bottom, stroke};
    scene_.lineWidth = 2.5f;
  }

  SyntheticScene scene_;
  const CameraPose pose_ = FaceOnPose(400, 100, 75, 400);
};

TEST_F(PointSampledFrameTest, PixelsShowInkPaperClutterOrBackground) {
  const int ink = scene_.inkLevel, paper = scene_.paperLevel, bg = scene_.backgroundLevel;
  struct Case {
    int x, y, grey;
  };
  const Case cases[] = {
      {110, 100, ink},    // on the vertical line
      {111, 100, ink},    // 1 unit off, inside the half width 1.25
      {112, 100, paper},  // 2 units off
      {110, 166, ink},    // round cap, 1 unit past the end
      {110, 167, paper},  // 2 units past the end
      {120, 185, ink},    // on the horizontal line: row index is y
      {120, 187, paper}, {130, 100, paper}, {21, 100, paper},  // just inside the paper's edge
      {19, 90, bg},                                            // just outside it
      {100, 237, bg},    {200, 20, paper},  {5, 10, 70},       // clutter off the paper
      {10, 105, 90},     {40, 105, paper},                     // the paper covers clutter
      {8, 205, 50},                                            // later clutter over earlier
      {8, 200, 100},     {16, 216, bg},
  };
  const Frame frame = Render(scene_, pose_);
  for (const Case& c : cases) {
    EXPECT_EQ(frame.Grey(c.x, c.y), c.grey) << "pixel (" << c.x << ", " << c.y << ")";
  }
}

TEST(RenderTest, RaysMeetingThePlaneBehindTheCameraSeeBackground) {
  // Looking along the plane from 120 units off it: the horizon is the row
  // y = 120 + 400 * 0.12 = 168. Below it the (huge) paper, above it only
  // the background, although those rays, extended backwards, hit the paper.
  SyntheticScene scene = FlatScene(235);
  scene.supersampling = 2;
  const float eye[3] = {0, 0, -120}, target[3] = {0, 1000, 0};
  const Frame frame = Render(scene, LookAtPose(400, eye, target));
  for (int x : {0, 160, 319}) {
    for (int y = 0; y <= 166; ++y)
      ASSERT_EQ(frame.Grey(x, y), 235) << x << ", " << y;
    for (int y = 170; y < kHeight; ++y)
      ASSERT_EQ(frame.Grey(x, y), 150) << x << ", " << y;
  }
}

// Supersampling is a box filter: each pixel of a 4x4-sampled frame is the mean
// of 16 point-sampled frames shifted by the sample offsets. A face-on pose,
// turned about the optical axis, shifts exactly with its translation; clutter
// on a 1/128 grid shifts exactly and never puts an edge on a sample.
TEST(RenderTest, SupersampledPixelIsMeanOfItsSamples) {
  SyntheticScene scene;
  scene.lines = {{0, 0, 200, 0},
                 {0, 0, 0, 150},
                 {30, 140, 190, 10},
                 {100, 75, 100.4f, 75.3f},
                 {20, 60, 180, 66}};
  scene.lineWidth = 3.3f;
  scene.paperMinX = scene.paperMinY = -10;
  scene.paperMaxX = 210;
  scene.paperMaxY = 160;
  const auto onGrid = [](float v) { return std::round(v * 64) / 64 + 1.0f / 128; };
  const std::vector<ClutterItem> clutter = MakeClutter(60, kWidth, kHeight, 3);
  for (ClutterItem c : clutter) {
    c.x1 = onGrid(c.x1), c.y1 = onGrid(c.y1), c.x2 = onGrid(c.x2), c.y2 = onGrid(c.y2);
    scene.clutter.push_back(c);
  }
  const float angle = 0.3f;
  CameraPose pose = FaceOnPose(400, 100, 75, 400);
  const float rotation[9] = {
      std::cos(angle), -std::sin(angle), 0, std::sin(angle), std::cos(angle), 0, 0, 0, 1};
  std::copy(rotation, rotation + 9, pose.rotation);
  const Frame supersampled = Render(scene, pose);

  scene.supersampling = 1;
  std::vector<int> sums(kWidth * kHeight, 0);
  for (const float dy : {-0.375f, -0.125f, 0.125f, 0.375f}) {
    for (const float dx : {-0.375f, -0.125f, 0.125f, 0.375f}) {
      CameraPose shifted = pose;  // f = d: one translation unit is one pixel
      shifted.translation[0] += dx;
      shifted.translation[1] += dy;
      for (size_t i = 0; i < clutter.size(); ++i) {
        ClutterItem& c = scene.clutter[i];
        c.x1 = onGrid(clutter[i].x1) + dx, c.x2 = onGrid(clutter[i].x2) + dx;
        c.y1 = onGrid(clutter[i].y1) + dy, c.y2 = onGrid(clutter[i].y2) + dy;
      }
      const Frame frame = Render(scene, shifted);
      for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
          sums[y * kWidth + x] += frame.Grey(x, y);
      }
    }
  }
  int mixed = 0;  // pixels partly covered, where the comparison bites
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const int sum = sums[y * kWidth + x];
      const int grey = supersampled.Grey(x, y);
      ASSERT_EQ(grey, static_cast<int>(std::floor(sum / 16.0 + 0.5)))
          << "pixel (" << x << ", " << y << ")";
      mixed += sum % 16 != 0;
    }
  }
  EXPECT_GT(mixed, 2000);
}

// Across an anti-aliased vertical line the darkness has its centroid on the
// projected line and integrates to the projected stroke width, with or without
// blur.
TEST(RenderTest, AntiAliasedLineCentroidAndWidthMatchProjection) {
  struct Case {
    float X, d, blurSigma;
    int width, height;
  };
  const Case cases[] = {{50.3f, 400, 0, 320, 240},    {61.77f, 320, 0, 320, 240},
                        {50.3f, 400, 1.5f, 320, 240}, {137.45f, 500, 0.8f, 320, 240},
                        {100.5f, 400, 0, 320, 240},   {50.3f, 400, 0, 321, 241}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "X " << c.X << " d " << c.d << " blur " << c.blurSigma
                                    << " size " << c.width << "x" << c.height);
    SyntheticScene scene;
    scene.supersampling = 16;
    scene.lineWidth = 2.5f;
    scene.blurSigma = c.blurSigma;
    scene.lines = {{c.X, 0, c.X, 150}};
    const CameraPose pose = FaceOnPose(400, 100, 75, c.d);
    float expectedX = 0, unused = 0;
    ASSERT_TRUE(ProjectModelPoint(pose, c.width, c.height, c.X, 75, &expectedX, &unused));
    const Frame frame = Render(scene, pose, c.width, c.height);
    const int x0 = static_cast<int>(std::floor(expectedX));
    for (int y = 110; y <= 130; y += 5) {
      double mass = 0, moment = 0;
      for (int x = x0 - 10; x <= x0 + 10; ++x) {
        const double dark = scene.paperLevel - frame.Grey(x, y);
        mass += dark;
        moment += dark * x;
      }
      EXPECT_NEAR(moment / mass, expectedX, 0.05) << "row " << y;
      const double width = mass / (scene.paperLevel - scene.inkLevel);
      EXPECT_NEAR(width, scene.lineWidth * 400 / c.d, 0.1) << "row " << y;
    }
  }
}

TEST(RenderTest, NoiseDependsOnlyOnSeedAndFrameIndex) {
  SyntheticScene scene;
  scene.lines = {{0, 0, 200, 150}};
  scene.noiseSigma = 4;
  scene.noiseSeed = 7;
  const CameraPose pose = FaceOnPose(400, 100, 75, 400);
  const Frame first = Render(scene, pose, kWidth, kHeight, 3);
  EXPECT_TRUE(first == Render(scene, pose, kWidth, kHeight, 3));
  EXPECT_FALSE(first == Render(scene, pose, kWidth, kHeight, 4));
  scene.noiseSeed = 8;
  EXPECT_FALSE(first == Render(scene, pose, kWidth, kHeight, 3));
}

TEST(RenderTest, NoiseHasTheRequestedSpread) {
  SyntheticScene scene = FlatScene(128);
  scene.noiseSigma = 6;
  const Frame frame = Render(scene, FaceOnPose(400, 0, 0, 400));
  double sum = 0, sumSq = 0, lagProduct = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double v = frame.Grey(x, y) - 128.0;
      sum += v;
      sumSq += v * v;
      if (x > 0) lagProduct += v * (frame.Grey(x - 1, y) - 128.0);
    }
  }
  const double n = kWidth * kHeight;
  EXPECT_NEAR(sum / n, 0.0, 0.1);
  // Rounding to whole grey levels adds a variance of 1/12.
  EXPECT_NEAR(std::sqrt(sumSq / n - 1.0 / 12), 6.0, 0.15);
  EXPECT_NEAR(lagProduct / (n - kHeight) / 36.0, 0.0, 0.03);  // neighbours uncorrelated
}

// A flat field stays flat under blur at any picture size, so the kernel is
// normalised and the mirrored borders hold even when the kernel is wider
// than the picture.
TEST(RenderTest, BlurKeepsAFlatFieldFlatAtAnySize) {
  SyntheticScene scene = FlatScene(201);
  scene.blurSigma = 3;
  const int sizes[][2] = {{1, 1}, {2, 3}, {7, 5}, {33, 1}, {320, 240}};
  for (const auto& size : sizes) {
    const Frame frame = Render(scene, FaceOnPose(400, 0, 0, 400), size[0], size[1]);
    for (const uint8_t byte : frame.bytes())
      ASSERT_EQ(byte, 201) << size[0] << "x" << size[1];
  }
}

TEST(RenderTest, IlluminationGradientScalesAboutThePictureCentre) {
  SyntheticScene scene = FlatScene(200);
  scene.gradientX = 0.2f;
  scene.gradientY = -0.1f;
  const Frame frame = Render(scene, FaceOnPose(400, 0, 0, 400));
  struct Case {
    int x, y, grey;
  };
  const Case cases[] = {
      {160, 120, 200}, {0, 120, 180}, {160, 0, 210}, {0, 0, 190}, {240, 180, 205}};
  for (const Case& c : cases) {
    EXPECT_EQ(frame.Grey(c.x, c.y), c.grey) << "pixel (" << c.x << ", " << c.y << ")";
  }
}

TEST(MakeClutterTest, DeterministicVariedAndSpreadOverThePicture) {
  const std::vector<ClutterItem> items = MakeClutter(60, kWidth, kHeight, 11);
  ASSERT_EQ(items.size(), 60u);
  const std::vector<ClutterItem> again = MakeClutter(60, kWidth, kHeight, 11);
  const std::vector<ClutterItem> other = MakeClutter(60, kWidth, kHeight, 12);
  bool differs = false;
  int filled = 0;
  int quadrants[4] = {0, 0, 0, 0};
  for (size_t i = 0; i < items.size(); ++i) {
    const ClutterItem& c = items[i];
    EXPECT_TRUE(c.x1 == again[i].x1 && c.y2 == again[i].y2 && c.level == again[i].level);
    differs = differs || c.x1 != other[i].x1;
    const float dx = std::abs(c.x2 - c.x1), dy = std::abs(c.y2 - c.y1);
    if (c.filled) {
      ++filled;
      EXPECT_TRUE(dx >= 10 - 1e-3f && dx <= 40 + 1e-3f && dy >= 10 - 1e-3f && dy <= 40 + 1e-3f)
          << i;
      EXPECT_TRUE(c.level >= 30 && c.level <= 110) << i;
    } else {
      const float length = std::hypot(dx, dy);
      EXPECT_TRUE(length >= 15 - 1e-3f && length <= 80 + 1e-3f) << i;
      EXPECT_TRUE(c.width >= 1.5f && c.width <= 4) << i;
      EXPECT_TRUE(c.level >= 20 && c.level <= 90) << i;
    }
    const float cx = (c.x1 + c.x2) / 2, cy = (c.y1 + c.y2) / 2;
    ++quadrants[(cx > kWidth / 2) + 2 * (cy > kHeight / 2)];
  }
  EXPECT_TRUE(differs);
  EXPECT_GT(filled, 3);
  EXPECT_LT(filled, 30);
  for (const int q : quadrants)
    EXPECT_GE(q, 5);
}

TEST(LookAtPoseTest, FaceOnViewIsIdentity) {
  const float eye[3] = {100, 75, -380}, target[3] = {100, 75, 0};
  const CameraPose pose = LookAtPose(400, eye, target);
  const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(pose.rotation[i], identity[i], 1e-6) << i;
  EXPECT_NEAR(pose.translation[0], -100, 1e-4);
  EXPECT_NEAR(pose.translation[1], -75, 1e-4);
  EXPECT_NEAR(pose.translation[2], 380, 1e-4);
  EXPECT_EQ(pose.focal, 400);
}

TEST(LookAtPoseTest, ProperRotationCentredOnTargetWithModelAxesKept) {
  struct Case {
    float eye[3], target[3];
  };
  const Case cases[] = {
      {{100, 75, -380}, {100, 75, 0}},   {{140, 30, -350}, {95, 80, 0}},
      {{-150, 200, -300}, {100, 75, 0}}, {{0, 0, -50}, {300, -20, 0}},
      {{100, -300, -200}, {100, 75, 0}}, {{20, 10, -1000}, {-5, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "eye " << c.eye[0] << ", " << c.eye[1] << ", " << c.eye[2]);
    const CameraPose pose = LookAtPose(400, c.eye, c.target);
    const float* r = pose.rotation;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        const double dot =
            r[3 * i] * r[3 * j] + r[3 * i + 1] * r[3 * j + 1] + r[3 * i + 2] * r[3 * j + 2];
        EXPECT_NEAR(dot, i == j ? 1.0 : 0.0, 1e-5) << i << j;
      }
    }
    const double det = r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                       r[2] * (r[3] * r[7] - r[4] * r[6]);
    EXPECT_NEAR(det, 1.0, 1e-5);
    EXPECT_GT(r[8], 0);
    for (int i = 0; i < 3; ++i) {  // the eye is the camera centre
      const double c0 = r[3 * i] * c.eye[0] + r[3 * i + 1] * c.eye[1] + r[3 * i + 2] * c.eye[2];
      EXPECT_NEAR(c0 + pose.translation[i], 0.0, 1e-3);
    }
    float x = 0, y = 0, xRight = 0, yRight = 0, xUp = 0, yUp = 0;
    ASSERT_TRUE(ProjectModelPoint(pose, kWidth, kHeight, c.target[0], c.target[1], &x, &y));
    EXPECT_NEAR(x, 160, 1e-3);
    EXPECT_NEAR(y, 120, 1e-3);
    ASSERT_TRUE(
        ProjectModelPoint(pose, kWidth, kHeight, c.target[0] + 1, c.target[1], &xRight, &yRight));
    ASSERT_TRUE(ProjectModelPoint(pose, kWidth, kHeight, c.target[0], c.target[1] + 1, &xUp, &yUp));
    EXPECT_GT(xRight, x);  // +X goes to +x
    EXPECT_GT(yUp, y);     // +Y goes to +y
  }
}

TEST(CameraPathTest, KeepsThePatternInViewAndMovesSlowlyAndPeriodically) {
  const CameraPath path;
  const float corners[4][2] = {{0, 0}, {200, 0}, {0, 150}, {200, 150}};
  const double dt = 1.0 / 30;
  const int steps = static_cast<int>(std::lround(path.periodSeconds / dt));
  float previous[4][2] = {};
  float minX = 1e9f, maxX = -1e9f;
  double maxStep = 0;
  for (int k = 0; k <= steps; ++k) {
    const CameraPose pose = CameraPathPose(path, k * dt);
    for (int i = 0; i < 4; ++i) {
      float x = 0, y = 0;
      ASSERT_TRUE(ProjectModelPoint(pose, kWidth, kHeight, corners[i][0], corners[i][1], &x, &y));
      ASSERT_TRUE(x >= 0 && x <= kWidth - 1 && y >= 0 && y <= kHeight - 1)
          << "t " << k * dt << " corner " << i << " at " << x << ", " << y;
      if (k > 0)
        maxStep =
            std::max(maxStep, std::hypot(double{x} - previous[i][0], double{y} - previous[i][1]));
      previous[i][0] = x;
      previous[i][1] = y;
      if (i == 0) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      }
    }
  }
  EXPECT_LE(maxStep, 1.0);
  EXPECT_GT(maxX - minX, 5.0f);  // it does move

  const CameraPose start = CameraPathPose(path, 1.3);
  const CameraPose later = CameraPathPose(path, 1.3 + path.periodSeconds);
  for (int i = 0; i < 9; ++i)
    EXPECT_NEAR(start.rotation[i], later.rotation[i], 1e-5);
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(start.translation[i], later.translation[i], 1e-2);
}

}  // namespace
