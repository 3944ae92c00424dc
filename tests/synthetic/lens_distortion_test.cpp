// The synthetic camera through a distorting lens, and the pinhole frames it
// must keep to the bit.
#include "geometry/lens_distortion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "synthetic/synthetic_camera.h"
#include "synthetic/tracking_sequences.h"

namespace {

const std::vector<LineSegment> kPattern = {
    {0, 0, 200, 0},   {0, 150, 200, 150},   {0, 90, 100, 90},  {0, 0, 0, 150},
    {60, 0, 60, 150}, {130, 100, 130, 150}, {200, 0, 200, 150}};

uint64_t Fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  for (const uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return h;
}

// Camera straight above (cx, cy) at distance d: ideal normalised point
// ((X - cx) / d, (Y - cy) / d).
CameraPose FaceOnPose(float focal, float cx, float cy, float d, float k1 = 0, float k2 = 0) {
  CameraPose pose;
  pose.focal = focal;
  pose.translation[0] = -cx;
  pose.translation[1] = -cy;
  pose.translation[2] = d;
  pose.k1 = k1;
  pose.k2 = k2;
  return pose;
}

// The checksums of these frames were taken with the renderer as it was
// before lenses could distort: with k1 = k2 = 0 nothing may change, since
// the GUI tests compare re-rendered demo frames pixel by pixel.
TEST(LensDistortionTest, PinholeFramesAreUnchangedToTheBit) {
  SyntheticScene scene;
  scene.lines = kPattern;
  scene.blurSigma = 0.5f;
  scene.noiseSigma = 1.5f;
  const CameraPath path;
  const auto render = [&](const SyntheticScene& s, const CameraPose& pose, int w, int h,
                          uint32_t frame) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    RenderSyntheticFrame(s, pose, w, h, rgb.data(), frame);
    return Fnv1a(rgb);
  };
  EXPECT_EQ(render(scene, CameraPathPose(path, 0.0), 320, 240, 7), 0x2b97d9ff20d7b514ull);
  EXPECT_EQ(render(scene, CameraPathPose(path, 1.3), 320, 240, 7), 0xf55b22bc2ef15d27ull);

  SyntheticScene cluttered = scene;
  cluttered.clutter = MakeClutter(12, 640, 480, 3);
  CameraPath wide = path;
  wide.focal = 800;
  EXPECT_EQ(render(cluttered, CameraPathPose(wide, 2.0), 640, 480, 2), 0xc1c751021e8a8b04ull);

  std::vector<uint8_t> blurred(320 * 240 * 3);
  RenderMotionBlurredFrame(scene, {CameraPathPose(path, 0.5), CameraPathPose(path, 0.52)}, 320, 240,
                           blurred.data(), 1);
  EXPECT_EQ(Fnv1a(blurred), 0x833b078676db432bull);

  // The layered scenes: desk items, marks, occluders, motion blur, lighting.
  const struct {
    const char* name;
    uint64_t sum;
  } sequences[] = {{"clutter", 0x7c5db024599d1098ull},
                   {"occluder", 0xd7fae680f84d06a7ull},
                   {"fast", 0x6af48fd9b0016245ull},
                   {"lighting", 0x8c2c84ee3770cce6ull}};
  for (const auto& s : sequences) {
    std::vector<uint8_t> rgb(kSequenceWidth * kSequenceHeight * 3);
    CameraPose truth;
    ASSERT_TRUE(RenderSequenceFrame(s.name, kPattern, 17, rgb.data(), &truth));
    EXPECT_EQ(Fnv1a(rgb), s.sum) << s.name;
  }
}

TEST(LensDistortionTest, ProjectionMatchesHandComputation) {
  // Normalised (0.4, 0.3): r^2 = 0.25. Barrel k1 = -0.22, k2 = 0.05 gives
  // the factor 1 - 0.055 + 0.003125 = 0.948125; pincushion k1 = 0.1 gives
  // 1.025. The picture centre is (160, 120), f = 400.
  struct Case {
    float k1, k2, x, y;
  };
  const Case cases[] = {{0, 0, 320, 240},
                        {-0.22f, 0.05f, 160 + 160 * 0.948125f, 120 + 120 * 0.948125f},
                        {0.1f, 0, 160 + 160 * 1.025f, 120 + 120 * 1.025f}};
  for (const Case& c : cases) {
    const CameraPose pose = FaceOnPose(400, 0, 0, 400, c.k1, c.k2);
    float x = 0, y = 0;
    ASSERT_TRUE(ProjectModelPoint(pose, 320, 240, 160, 120, &x, &y));
    EXPECT_NEAR(x, c.x, 2e-4) << "k1 " << c.k1;
    EXPECT_NEAR(y, c.y, 2e-4) << "k1 " << c.k1;
  }
  // The principal point does not move.
  float x = 0, y = 0;
  ASSERT_TRUE(ProjectModelPoint(FaceOnPose(400, 0, 0, 400, -0.22f, 0.05f), 321, 241, 0, 0, &x, &y));
  EXPECT_EQ(x, 160);
  EXPECT_EQ(y, 120);
}

// Over the strengths a lens may have and the picture corners of the focal
// lengths the cameras use, undistorting and distorting again returns the
// point to far below 1e-4 px.
TEST(LensDistortionTest, UndistortionInvertsTheModel) {
  const double k1s[] = {-0.3, -0.22, -0.05, 0, 0.1, 0.3};
  const double k2s[] = {-0.1, 0, 0.05, 0.1};
  const struct {
    int width, height;
    double focal;
  } cameras[] = {{320, 240, 300}, {320, 240, 400}, {640, 480, 800}, {640, 480, 600}};
  double worst = 0;
  for (const double k1 : k1s) {
    for (const double k2 : k2s) {
      for (const auto& c : cameras) {
        for (int i = 0; i <= 16; ++i) {
          for (int j = 0; j <= 12; ++j) {
            const double xd = (c.width * i / 16.0 - c.width / 2) / c.focal;
            const double yd = (c.height * j / 12.0 - c.height / 2) / c.focal;
            double x = 0, y = 0, xb = 0, yb = 0;
            if (!UndistortNormalised(k1, k2, xd, yd, &x, &y)) {
              // Only the strongest barrel with the widest lenses folds in view
              // (at r = 0.881, distorted 0.623; the corners lie at 0.667).
              EXPECT_TRUE(k1 == -0.3 && k2 == -0.1 && c.focal * 320 < 400 * c.width);
              continue;
            }
            DistortNormalised(k1, k2, x, y, &xb, &yb);
            worst = std::fmax(worst, std::hypot(xb - xd, yb - yd) * c.focal);
          }
        }
      }
    }
  }
  EXPECT_LT(worst, 1e-9);
}

TEST(LensDistortionTest, BeyondTheFoldNoRaySeesThePoint) {
  // k1 = -0.3, k2 = 0: the distorted radius r - 0.3 r^3 peaks at r = 1 / 0.9^0.5
  // = 1.0541 with the value 2 r / 3 = 0.7027.
  double x = 0, y = 0;
  EXPECT_TRUE(UndistortNormalised(-0.3, 0, 0.7, 0, &x, &y));
  EXPECT_FALSE(UndistortNormalised(-0.3, 0, 0.71, 0, &x, &y));
  EXPECT_NEAR(x, std::sqrt(1 / 0.9), 1e-12);
  EXPECT_EQ(y, 0);
}

// Darkness-weighted centre of the vertical line crossing row y near x0.
double LineCentre(const std::vector<uint8_t>& rgb, int width, int y, double x0, int paper) {
  double mass = 0, moment = 0;
  for (int x = static_cast<int>(x0) - 8; x <= static_cast<int>(x0) + 8; ++x) {
    const double dark = paper - rgb[(static_cast<size_t>(y) * width + x) * 3];
    mass += dark;
    moment += dark * x;
  }
  return moment / mass;
}

// The ideal x of the point that a lens shows at distorted (xd, yd), both
// normalised, worked out by bisection on the radius: a check independent of
// the library's Newton steps.
double IdealX(double k1, double k2, double xd, double yd) {
  const double rd = std::hypot(xd, yd);
  double lo = 0, hi = 2 * rd + 1;
  for (int i = 0; i < 200; ++i) {
    const double r = 0.5 * (lo + hi);
    ((r * (1 + k1 * r * r + k2 * r * r * r * r) < rd) ? lo : hi) = r;
  }
  return xd * lo / rd;
}

// A vertical line of the pattern near the picture's edge, seen face on: a
// pinhole shows it straight; barrel distortion pulls its ends at the
// corners in towards the centre and pincushion pushes them out, by the
// amounts the model gives.
TEST(LensDistortionTest, RenderedLinesBendAsTheModelSays) {
  const struct {
    float focal, k1, k2;
    double cornerShift;  // |ideal - distorted| at the picture's corner, by hand
  } cases[] = {{350, -0.22f, 0.05f, 13.3}, {300, -0.22f, 0.05f, 17.6}, {380, 0.1f, 0, 5.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "f " << c.focal << " k1 " << c.k1 << " k2 " << c.k2);
    // An ideal point at the picture's corner, (160, 120) px from the centre
    // (normalised radius 200 / f), moves by 200 |k1 r^2 + k2 r^4| px.
    const double s = (200.0 / c.focal) * (200.0 / c.focal);
    EXPECT_NEAR(200 * std::fabs(c.k1 * s + c.k2 * s * s), c.cornerShift, 0.1);

    // A line at ideal normalised x = 0.38, seen 400 units away.
    SyntheticScene scene;
    scene.supersampling = 8;
    scene.lineWidth = 2;
    scene.paperMinX = scene.paperMinY = -1000;
    scene.paperMaxX = scene.paperMaxY = 1000;
    const float X = 0.38f * 400;
    scene.lines = {{X, -600, X, 600}};
    std::vector<uint8_t> rgb(320 * 240 * 3);
    RenderSyntheticFrame(scene, FaceOnPose(c.focal, 0, 0, 400, c.k1, c.k2), 320, 240, rgb.data());
    const double ideal = 0.38;
    for (const int y : {2, 30, 60, 120, 180, 237}) {
      const double yd = (y - 120) / static_cast<double>(c.focal);
      // Where the line crosses the row: the x whose ideal x is 0.38.
      double lo = 0, hi = 1;
      for (int i = 0; i < 100; ++i) {
        const double mid = 0.5 * (lo + hi);
        (IdealX(c.k1, c.k2, mid, yd) < ideal ? lo : hi) = mid;
      }
      const double expected = 160 + lo * c.focal;
      EXPECT_NEAR(LineCentre(rgb, 320, y, expected, scene.paperLevel), expected, 0.1)
          << "row " << y;
    }
    // The bend itself: from the middle row to the corner row the line moves
    // inwards (barrel) or outwards (pincushion).
    const double middle = LineCentre(rgb, 320, 120, 160 + 0.38 * c.focal, scene.paperLevel);
    const double corner = LineCentre(rgb, 320, 2, 160 + 0.38 * c.focal, scene.paperLevel);
    EXPECT_GT((corner - middle) * (c.k1 < 0 ? -1 : 1), 1.0);
  }
}

// Distortion reaches layered scenes too: the same pose renders the same
// picture whether the paper is drawn alone or under a mark off the view.
TEST(LensDistortionTest, LayeredAndPlainScenesAgreeThroughTheLens) {
  SyntheticScene scene;
  scene.lines = kPattern;
  scene.supersampling = 2;
  const CameraPose pose = FaceOnPose(330, 100, 75, 420, -0.22f, 0.05f);
  std::vector<uint8_t> plain(320 * 240 * 3), layered(320 * 240 * 3), pinhole(320 * 240 * 3);
  RenderSyntheticFrame(scene, pose, 320, 240, plain.data());
  DeskItem farAway;
  farAway.points = {{5000, 5000}, {5001, 5001}};
  scene.paperMarks = {farAway};
  RenderSyntheticFrame(scene, pose, 320, 240, layered.data());
  EXPECT_EQ(plain, layered);
  CameraPose straight = pose;
  straight.k1 = straight.k2 = 0;
  RenderSyntheticFrame(scene, straight, 320, 240, pinhole.data());
  EXPECT_NE(plain, pinhole);
}

}  // namespace
