/*
 * Checks CalibrateLens on made-up cameras whose parameters are known. A Truth goes through Views,
 * which places a camera with Looking, projects a flat grid through DistortNormalised and adds
 * optional noise; Options passes on the picture size. The fit is then held against the same Truth.
 * Seeds are fixed, so the random views repeat from run to run. The last test damages good views,
 * or draws unsuitable ones, and expects a refusal whose message names the cause.
 */
#include "geometry/lens_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/lens_distortion.h"

namespace {

struct Truth {
  double focal, cx, cy, k1, k2;
  int width, height;
};

// A camera at `distance` from the pattern's middle (100, 75), tilted by
// `tilt` radians away from the plane's normal towards the direction `turn`,
// looking at the middle, turned about its axis by `roll`.
ViewPose Looking(double distance, double tilt, double turn, double roll) {
  // The pattern lies in the plane z = 0 and the camera on its negative side, so visible points get
  // a positive depth. With tilt 0 the eye is at (100, 75, -distance).
  const double eye[3] = {100 + distance * std::sin(tilt) * std::cos(turn),
                         75 + distance * std::sin(tilt) * std::sin(turn),
                         -distance * std::cos(tilt)};
  double z[3] = {100 - eye[0], 75 - eye[1], -eye[2]};
  const double zl = std::sqrt(z[0] * z[0] + z[1] * z[1] + z[2] * z[2]);
  for (double& v : z)
    v /= zl;
  // The world's X axis with its part along z taken away, hence square to z. Its length would
  // vanish only for a view along X, and the tilts used here, up to 0.8, stay well away from that.
  double x[3] = {1 - z[0] * z[0], -z[0] * z[1], -z[0] * z[2]};
  const double xl = std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  for (double& v : x)
    v /= xl;
  double y[3] = {z[1] * x[2] - z[2] * x[1], z[2] * x[0] - z[0] * x[2], z[0] * x[1] - z[1] * x[0]};
  // Roll about the optical axis.
  const double c = std::cos(roll), s = std::sin(roll);
  double xr[3], yr[3];
  for (int k = 0; k < 3; ++k) {
    xr[k] = c * x[k] + s * y[k];
    yr[k] = -s * x[k] + c * y[k];
  }
  ViewPose pose;
  const double* rows[3] = {xr, yr, z};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      pose.rotation[3 * i + j] = rows[i][j];
    // Minus the rotated eye, so that rotation * p + translation puts the eye at the origin and the
    // pattern's middle at (0, 0, distance).
    pose.translation[i] = -(rows[i][0] * eye[0] + rows[i][1] * eye[1] + rows[i][2] * eye[2]);
  }
  return pose;
}

// Views of a 9 x 7 grid over 200 x 150 units at varied tilts, the points
// projected through the true lens (and kept inside the picture), with
// Gaussian noise of `sigma` px.
std::vector<CalibrationView> Views(const Truth& t, int count, double maxTilt, double sigma,
                                   uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  std::normal_distribution<double> noise(0, sigma);
  std::vector<CalibrationView> views;
  // A view turned down at the end of the loop is drawn again, so the caller gets exactly count
  // views.
  while (static_cast<int>(views.size()) < count) {
    // The square root favours strong tilts: half the draws exceed 0.71 of maxTilt.
    const double tilt = maxTilt * std::sqrt(unit(random));
    // At the base distance a face-on pattern, 200 units wide, fills 85 % of the picture's width;
    // for f 352.5 and width 320 that is about 259 units. The factor of 0.9 to 1.2 varies the fill
    // from about 94 % to 71 %.
    const ViewPose pose = Looking(t.focal * 200 / (0.85 * t.width) * (0.9 + 0.3 * unit(random)),
                                  tilt, 6.283 * unit(random), 0.6 * (unit(random) - 0.5));
    CalibrationView view;
    for (int i = 0; i < 9; ++i) {
      for (int j = 0; j < 7; ++j) {
        const double X = 25.0 * i, Y = 25.0 * j;
        const double* r = pose.rotation;
        // Z is 0 on the pattern, so the rotation's third column drops out.
        const double c[3] = {r[0] * X + r[1] * Y + pose.translation[0],
                             r[3] * X + r[4] * Y + pose.translation[1],
                             r[6] * X + r[7] * Y + pose.translation[2]};
        double xd = 0, yd = 0;
        DistortNormalised(t.k1, t.k2, c[0] / c[2], c[1] / c[2], &xd, &yd);
        const double x = t.focal * xd + t.cx, y = t.focal * yd + t.cy;
        // Skipping before either insert keeps model and image paired. The exact position is
        // tested, so noise may still push a kept point slightly outside.
        if (x < 0 || y < 0 || x > t.width - 1 || y > t.height - 1) continue;
        view.model.insert(view.model.end(), {X, Y});
        view.image.insert(view.image.end(), {x + (sigma > 0 ? noise(random) : 0),
                                             y + (sigma > 0 ? noise(random) : 0)});
      }
    }
    // Two numbers per point: at least 40 of the 63 grid points must be visible.
    if (view.model.size() >= 2 * 40) views.push_back(view);
  }
  return views;
}

LensCalibrationOptions Options(const Truth& t) {
  LensCalibrationOptions options;
  options.width = t.width;
  options.height = t.height;
  return options;
}

// All but the third have the principal point off the picture's middle, so a fit that merely
// assumed the middle would show.
const Truth kLenses[] = {
    {352.5, 161.3, 118.2, -0.22, 0.05, 320, 240},   // barrel
    {401.0, 158.0, 121.5, 0.1, 0.0, 320, 240},      // pincushion
    {300.0, 160.0, 120.0, -0.05, -0.02, 320, 240},  // wide and mild
    {830.0, 322.0, 236.0, -0.3, 0.1, 640, 480},     // strong, larger picture
    {560.0, 318.5, 243.0, 0.0, 0.0, 640, 480},      // a pinhole
};

TEST(LensCalibrationTest, ExactPointsGiveTheCameraBack) {
  for (const Truth& t : kLenses) {
    SCOPED_TRACE(testing::Message() << "f " << t.focal << " k1 " << t.k1 << " k2 " << t.k2);
    const std::vector<CalibrationView> views = Views(t, 12, 0.7, 0, 3);
    LensCalibration c;
    std::string error;
    ASSERT_TRUE(CalibrateLens(views, Options(t), &c, &error)) << error;
    EXPECT_NEAR(c.focal, t.focal, 1e-6 * t.focal);
    EXPECT_NEAR(c.cx, t.cx, 1e-6);
    EXPECT_NEAR(c.cy, t.cy, 1e-6);
    EXPECT_NEAR(c.k1, t.k1, 1e-6);
    EXPECT_NEAR(c.k2, t.k2, 1e-6);
    EXPECT_LT(c.rms, 1e-6);
    ASSERT_EQ(c.poses.size(), views.size());
    // The poses reproject the points too.
    double x = 0, y = 0;
    ASSERT_TRUE(ProjectWithLens(c, c.poses[0], views[0].model[0], views[0].model[1], &x, &y));
    EXPECT_NEAR(x, views[0].image[0], 1e-6);
    EXPECT_NEAR(y, views[0].image[1], 1e-6);
  }
}

// 0.1 px of noise: within 0.2 % in focal length, 1 px in the principal point
// and 0.01 in k1, and the standard deviations tell the real spread.
TEST(LensCalibrationTest, NoisyPointsMeetTheGoalsAndTheSpreadIsHonest) {
  for (const Truth& t : kLenses) {
    SCOPED_TRACE(testing::Message() << "f " << t.focal << " k1 " << t.k1 << " k2 " << t.k2);
    for (const uint32_t seed : {1u, 2u}) {
      const std::vector<CalibrationView> views = Views(t, 30, 0.8, 0.1, seed);
      LensCalibration c;
      std::string error;
      ASSERT_TRUE(CalibrateLens(views, Options(t), &c, &error)) << error;
      EXPECT_NEAR(c.focal, t.focal, 0.002 * t.focal);
      EXPECT_NEAR(c.cx, t.cx, 1.0);
      EXPECT_NEAR(c.cy, t.cy, 1.0);
      EXPECT_NEAR(c.k1, t.k1, 0.01);
      EXPECT_NEAR(c.rms, 0.1 * std::sqrt(2.0), 0.01);  // per point, both axes
      // A reported deviation much smaller than the real error fails here, since the error must
      // stay within four of them.
      EXPECT_LT(std::fabs(c.focal - t.focal), 4 * c.focalSd);
      EXPECT_LT(std::fabs(c.cx - t.cx), 4 * c.cxSd);
      EXPECT_LT(std::fabs(c.k1 - t.k1), 4 * c.k1Sd);
      EXPECT_GT(c.focalSd, 0);
    }
  }
}

TEST(LensCalibrationTest, FixedPrincipalPointStaysWhereItIsPut) {
  const Truth t = kLenses[0];
  LensCalibrationOptions options = Options(t);
  options.fixPrincipalPoint = true;
  options.principalX = t.cx;
  options.principalY = t.cy;
  LensCalibration c;
  std::string error;
  ASSERT_TRUE(CalibrateLens(Views(t, 8, 0.7, 0, 5), options, &c, &error)) << error;
  // Compared exactly: a fixed principal point must be handed through, not refined to something
  // close, and so has no spread.
  EXPECT_EQ(c.cx, t.cx);
  EXPECT_EQ(c.cy, t.cy);
  EXPECT_EQ(c.cxSd, 0);
  EXPECT_NEAR(c.focal, t.focal, 1e-6 * t.focal);
  EXPECT_NEAR(c.k1, t.k1, 1e-6);
  // Fixed at the wrong place, the rest absorbs it and the error shows it.
  options.principalX = t.cx + 6;
  // The same seed gives the same views, so the rise in rms comes from the 6 px shift alone.
  ASSERT_TRUE(CalibrateLens(Views(t, 8, 0.7, 0, 5), options, &c, &error)) << error;
  EXPECT_GT(c.rms, 0.05);
}

TEST(LensCalibrationTest, ViewsThatCannotCalibrateAreRefused) {
  const Truth t = kLenses[0];
  const LensCalibrationOptions options = Options(t);
  LensCalibration c;
  std::string error;
  EXPECT_FALSE(CalibrateLens(Views(t, 2, 0.7, 0, 1), options, &c, &error));
  EXPECT_NE(error.find("too few views: 2"), std::string::npos) << error;

  // Face on, whatever the distance and roll: the focal length cannot be told
  // from the distance.
  for (const double sigma : {0.0, 0.1}) {
    EXPECT_FALSE(CalibrateLens(Views(t, 6, 0.0, sigma, 1), options, &c, &error)) << sigma;
    EXPECT_NE(error.find("fronto-parallel"), std::string::npos) << error;
  }

  std::vector<CalibrationView> views = Views(t, 4, 0.7, 0, 1);
  // Eight numbers are four points. The message counts views from 1, so index 2 is view 3.
  views[2].model.resize(8);
  views[2].image.resize(8);
  EXPECT_FALSE(CalibrateLens(views, options, &c, &error));
  EXPECT_NE(error.find("view 3 has 4 points"), std::string::npos) << error;

  views = Views(t, 4, 0.7, 0, 1);
  // The y coordinate of the third image point.
  views[1].image[5] = NAN;
  EXPECT_FALSE(CalibrateLens(views, options, &c, &error));
  EXPECT_NE(error.find("not finite"), std::string::npos) << error;

  views = Views(t, 4, 0.7, 0, 1);
  // y = 2x puts the model points on one line, which fixes no homography.
  for (size_t i = 0; i < views[0].model.size(); i += 2)
    views[0].model[i + 1] = 2 * views[0].model[i];
  EXPECT_FALSE(CalibrateLens(views, options, &c, &error));
  EXPECT_NE(error.find("view 1"), std::string::npos) << error;
}

}  // namespace
