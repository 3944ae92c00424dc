/*
 * Builds a synthetic picture of the counter strip from a CounterView and works out where the strip
 * lies in it. Both public functions take the screen's size and the camera's pose from the same two
 * helpers, so the reported corners match the drawn pixels. Rendering sets up the scene, draws it
 * once or once per number shown, then applies gain and veil, and last JPEG. Model and frame y
 * count up while strip art and reported points count down, so the projections flip y.
 */
#include "tests/counter/counter_view.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

#include "media/jpeg_writer.h"
#include "synthetic/counter_screen.h"
#include "synthetic/synthetic_camera.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
// At the model origin one unit covers 400 / 1000 = 0.4 pixels; sizes and offsets are converted
// with the inverse of this ratio.
constexpr float kFocal = 400, kDistance = 1000;

// Row-major 3 x 3 product p * q. The result is written while the inputs are still being read, so
// out must not be p or q.
void Multiply(const double* p, const double* q, double* out) {
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k)
      out[r * 3 + k] = p[r * 3] * q[k] + p[r * 3 + 1] * q[3 + k] + p[r * 3 + 2] * q[6 + k];
  }
}

// The screen centred on the model origin; the camera kDistance away.
CounterScreen ScreenOf(const CounterView& view) {
  CounterScreen screen;
  // A 220 px strip becomes 220 * 1000 / 400 = 550 model units wide.
  screen.width = static_cast<float>(view.stripWidth * kDistance / kFocal);
  screen.bezel = 0.04f * screen.width;
  // Centring on the origin lets the turns pivot about the strip's middle, so its centre stays
  // where the translation puts it.
  screen.minX = -screen.width / 2;
  screen.minY = -CounterScreenHeight(screen) / 2;
  screen.number = view.number;
  return screen;
}

CameraPose PoseOf(const CounterView& view) {
  const double a = view.yaw * kPi / 180, b = view.pitch * kPi / 180, c = view.roll * kPi / 180;
  const double ry[9] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
  const double rx[9] = {1, 0, 0, 0, std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b)};
  const double rz[9] = {std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c), 0, 0, 0, 1};
  double rxy[9], rotation[9];
  // The product is rz * rx * ry: yaw acts first, then pitch, and roll last, which keeps roll a
  // turn within the picture plane.
  Multiply(rx, ry, rxy);
  Multiply(rz, rxy, rotation);
  CameraPose pose;
  pose.focal = kFocal;
  for (int i = 0; i < 9; ++i)
    pose.rotation[i] = static_cast<float>(rotation[i]);
  // Picture y counts up from the bottom row.
  pose.translation[0] = static_cast<float>((view.centreX - view.width / 2) * kDistance / kFocal);
  // With height 240 and centreY 120 this is (239 - 120 - 120) * 2.5 = -2.5 units, one pixel down:
  // row 120 from the top is row 119 from the bottom.
  pose.translation[1] =
      static_cast<float>((view.height - 1 - view.centreY - view.height / 2) * kDistance / kFocal);
  pose.translation[2] = kDistance;
  return pose;
}

// Where the strip's art point (u, v) (y down) lands: picture pixel centres,
// y from the top row.
PlanePoint ProjectStripPoint(const CounterView& view, const CounterScreen& screen,
                             const CameraPose& pose, double u, double v) {
  float x = 0, y = 0;
  ProjectModelPoint(
      pose, view.width, view.height,
      static_cast<float>(screen.minX + u * screen.width / kStripWidth),
      static_cast<float>(screen.minY + (kStripHeight - v) * screen.width / kStripWidth), &x, &y);
  return {x, view.height - 1 - y};
}

}  // namespace

StripLocation ViewedStrip(const CounterView& view) {
  const CounterScreen screen = ScreenOf(view);
  const CameraPose pose = PoseOf(view);
  // A 9 x 5 grid of projected points spread over the whole strip determines the homography; the
  // corners below are projected directly instead of through the fit.
  std::vector<PlanePoint> art, picture;
  for (int i = 0; i <= 8; ++i) {
    for (int j = 0; j <= 4; ++j) {
      art.push_back({kStripWidth * i / 8, kStripHeight * j / 4});
      picture.push_back(ProjectStripPoint(view, screen, pose, art.back().x, art.back().y));
    }
  }
  StripLocation strip;
  FitPlaneHomography(art, picture, &strip.stripToPicture);
  const PlanePoint outer[4] = {
      {0, 0}, {kStripWidth, 0}, {kStripWidth, kStripHeight}, {0, kStripHeight}};
  for (int i = 0; i < 4; ++i)
    strip.corners[i] = ProjectStripPoint(view, screen, pose, outer[i].x, outer[i].y);
  for (int cell = 0; cell < 4; ++cell) {
    const PlanePoint left = ProjectStripPoint(view, screen, pose, kStripCellWidth * cell + 8, 128);
    const PlanePoint right =
        ProjectStripPoint(view, screen, pose, kStripCellWidth * cell + 164, 128);
    // Averages the picture length of a 156 art pixel span in each of the four cells, since
    // perspective makes nearer cells wider.
    strip.fieldWidth += std::hypot(right.x - left.x, right.y - left.y) / 4;
  }
  return strip;
}

std::vector<uint8_t> RenderCounterView(const CounterView& view) {
  // The digit pictures are made on the first call and shared by later ones.
  static const auto digits = std::make_shared<const DigitPictures>(DigitPicturesFromArt());
  CounterScreen screen = ScreenOf(view);
  screen.digits = digits;
  const bool shown = view.number >= 0;

  SyntheticScene scene;
  scene.paperMinX = scene.paperMinY = 1e6f;  // no pattern sheet
  scene.paperMaxX = scene.paperMaxY = 1e6f + 1;
  scene.backgroundLevel = 110;
  scene.blurSigma = static_cast<float>(view.blurSigma);
  scene.noiseSigma = static_cast<float>(view.noiseSigma);
  scene.noiseSeed = view.seed;
  scene.gradientX = static_cast<float>(view.gradient);
  if (shown) scene.counterScreen = screen;
  // One seeded generator serves the sheets and the mixed-light noise, so a view repeats exactly,
  // but adding or reordering draws changes the picture for a given seed.
  std::mt19937 random(view.seed);
  if (view.clutter) {
    scene.clutter = MakeClutter(20, view.width, view.height, view.seed);
    // Light sheets, some the size of a cell.
    std::uniform_real_distribution<float> where(-1.2f * screen.width, 1.2f * screen.width);
    std::uniform_real_distribution<float> size(0.05f * screen.width, 0.4f * screen.width);
    for (int i = 0; i < 12; ++i) {
      const float x = where(random), y = where(random) * 0.6f, w = size(random), h = size(random);
      DeskItem sheet;
      sheet.shape = DeskShape::kPolygon;
      sheet.points = {{x, y}, {x + w, y}, {x + w, y + 1.5f * h}, {x, y + 1.5f * h}};
      sheet.level = 230;
      scene.deskItems.push_back(sheet);
    }
  }

  const CameraPose pose = PoseOf(view);
  if (shown && view.coverRight > view.coverLeft) {
    // The cover's picture rectangle around its projected corners.
    const auto project = [&](double u, double v, float* x, float* y) {
      ProjectModelPoint(pose, view.width, view.height,
                        static_cast<float>(screen.minX + u * screen.width / 688),
                        static_cast<float>(screen.minY + (256 - v) * screen.width / 688), x, y);
    };
    ClutterItem cover;
    cover.filled = true;
    cover.level = 40;
    project(view.coverLeft, view.coverTop, &cover.x1, &cover.y1);
    project(view.coverRight, view.coverBottom, &cover.x2, &cover.y2);
    scene.occluders.push_back(cover);
  }

  std::vector<uint8_t> rgb(static_cast<size_t>(view.width) * view.height * 3);
  // A view without the screen also takes this path, because the other branch dereferences
  // counterScreen, which is set only when a number is shown.
  if (!shown || (view.alsoShown.empty() && view.gamma == 1)) {
    RenderSyntheticFrame(scene, pose, view.width, view.height, rgb.data(), view.seed);
  } else {
    // Each number's light without noise, mixed by its share; the response
    // and the noise come after, as in a camera.
    scene.noiseSigma = 0;
    std::vector<double> light(rgb.size(), 0.0);
    // The main number gets what the others leave: with one other at 0.3 it gets 0.7. The other
    // shares must not add up to more than 1, or its weight turns negative.
    double rest = 1;
    const auto add = [&](int number, double share) {
      scene.counterScreen->number = number;
      RenderSyntheticFrame(scene, pose, view.width, view.height, rgb.data(), view.seed);
      for (size_t i = 0; i < rgb.size(); ++i)
        light[i] += share * rgb[i];
    };
    for (const CounterView::Shown& other : view.alsoShown) {
      add(other.number, other.share);
      rest -= other.share;
    }
    add(view.number, rest);
    std::normal_distribution<double> noise(0, view.noiseSigma);
    double pixelNoise = 0;  // grey noise: the same on a pixel's three values
    for (size_t i = 0; i < rgb.size(); ++i) {
      if (i % 3 == 0 && view.noiseSigma > 0) pixelNoise = noise(random);
      // Gamma below 1 brightens: light 64 at gamma 0.5 gives about 128. Clamping first keeps the
      // base of the power within 0 to 1.
      const double level = 255 * std::pow(std::clamp(light[i] / 255, 0.0, 1.0), view.gamma);
      rgb[i] = static_cast<uint8_t>(std::clamp(std::lround(level + pixelNoise), 0L, 255L));
    }
  }
  // This follows the noise, so gain scales the noise too. With veil 30 and gain 0.6, level 200
  // becomes 150.
  if (view.gain != 1 || view.veil != 0) {
    for (uint8_t& v : rgb)
      v = static_cast<uint8_t>(std::clamp(std::lround(view.veil + view.gain * v), 0L, 255L));
  }
  if (view.jpegQuality > 0) JpegRoundTrip(rgb.data(), view.width, view.height, view.jpegQuality);
  return rgb;
}
