// Checks an X screenshot of the program running the demo camera against the
// truth the camera was rendered from. Run in the build folder (modelo.mdl).
//
//   demo_view_check frame SHOT.ppm UX UY NEAR
//     finds which demo frame the upper-left canvas (top-left corner at UX, UY
//     on the screen) shows, searching outwards from frame NEAR (the time
//     since the camera was connected, times 30); prints it, exit 0, or exit 1
//     if none from 20 s before NEAR to 3 s after matches.
//   demo_view_check tracked SHOT.ppm UX UY NEAR LX LY
//     the same, then the augmented view of that frame: green model lines and
//     the 64 grid circles within 2 px of where the true pose puts them, the
//     cube's faces towards the camera in their colours, the red torus, and
//     the lower-left canvas (at LX, LY) showing the frame's edge picture.
//
// Frames are matched exactly: the demo camera's noise is seeded by the frame
// index, so the shown frame agrees with its re-rendering on every pixel the
// overlay leaves alone, and any other frame does not.
//
// A last argument --lens K1,K2 (vistaro --demo-lens, with the same lens in a
// camera file for --camera and robust tracking on): frames are rendered
// through the lens, and the upper canvas is matched with the frame as the
// augmented view shows it, taken into the lens's ideal picture, where the
// true pose's pinhole projection must hold.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "geometry/homography_mapping.h"
#include "geometry/line_model.h"
#include "render/lock_indicator.h"
#include "render/undistorted_backdrop.h"
#include "synthetic/demo_camera.h"
#include "tests/screen_shot.h"
#include "tracker/frame_pipeline.h"
#include "tracker/tracker_state.h"

namespace {

constexpr int kW = 320, kH = 240;
float lensK1 = 0, lensK2 = 0;  // --lens

// Demo frame k as the camera delivers it, or, `asShown`, as the upper canvas
// shows it: through a lens, in the lens's ideal picture.
void RenderDemoFrame(const SyntheticScene& scene, int k, bool asShown, std::vector<uint8_t>* rgb) {
  CameraPose pose = DemoCameraPose(k, kW);
  pose.k1 = lensK1;
  pose.k2 = lensK2;
  RenderSyntheticFrame(scene, pose, kW, kH, rgb->data(), static_cast<uint32_t>(k));
  if (!asShown || (lensK1 == 0 && lensK2 == 0)) return;
  PictureLens lens = PinholeLens(kW, kH, pose.focal);
  lens.k1 = lensK1;
  lens.k2 = lensK2;
  UndistortedBackdrop backdrop;
  MakeUndistortedBackdrop(lens, rgb->data(), kW, kH, &backdrop);
  *rgb = backdrop.picture;
}
constexpr int kSearchFrames = 20 * kDemoFramesPerSecond;
constexpr int kAheadFrames = 3 * kDemoFramesPerSecond;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

// A 320 x 240 canvas of the screenshot in frame coordinates (bottom row first).
class Canvas {
 public:
  Canvas(const ScreenShot& shot, int left, int top) : shot_(shot), left_(left), top_(top) {}
  Rgb At(int x, int y) const {
    if (x < 0 || y < 0 || x >= kW || y >= kH) return {};
    const unsigned char* p =
        &shot_.rgb[(static_cast<size_t>(top_ + kH - 1 - y) * shot_.width + left_ + x) * 3];
    return {p[0], p[1], p[2]};
  }
  // Pixels equal to a frame buffer (bottom row first).
  int Matching(const std::vector<uint8_t>& frame) const {
    int same = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        const Rgb c = At(x, y);
        const uint8_t* f = &frame[(static_cast<size_t>(y) * kW + x) * 3];
        same += c.r == f[0] && c.g == f[1] && c.b == f[2];
      }
    }
    return same;
  }

 private:
  const ScreenShot& shot_;
  int left_, top_;
};

bool IsGreen(const Rgb& c) {
  return c.g > 160 && c.r < 90 && c.b < 90;
}
bool IsBlue(const Rgb& c) {
  return c.b > 160 && c.r < 90 && c.g < 90;
}
bool IsRed(const Rgb& c) {
  return c.r > 40 && c.r > c.g + 30 && c.r > c.b + 30;
}
bool Near(const Rgb& c, int r, int g, int b) {
  return std::abs(c.r - r) < 40 && std::abs(c.g - g) < 40 && std::abs(c.b - b) < 40;
}
// The paper, ink and background the camera renders are grey.
bool IsGrey(const Rgb& c) {
  return std::abs(c.r - c.g) < 12 && std::abs(c.g - c.b) < 12;
}

template <typename Test>
bool AnyWithin(const Canvas& canvas, float x, float y, int radius, Test test) {
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      if (test(canvas.At(static_cast<int>(std::lround(x)) + dx,
                         static_cast<int>(std::lround(y)) + dy))) {
        return true;
      }
    }
  }
  return false;
}

struct Model {
  std::vector<LineSegment> lines;
  SyntheticScene scene;
};

bool LoadModel(Model* model) {
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel("modelo.mdl", lines);
  if (count <= 0) return false;
  model->lines.assign(lines, lines + count);
  model->scene = DemoScene(model->lines);
  return true;
}

// The demo frame the canvas shows, or -1. Any other frame has other noise, so
// only the shown one agrees on most of the picture.
int FindFrame(const Model& model, const Canvas& canvas, int near) {
  std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH * 3);
  for (int step = 0; step <= 2 * kSearchFrames; ++step) {
    const int k = near + (step % 2 == 0 ? step / 2 : -(step + 1) / 2);
    // The script's clock starts when it clicks, before the camera's: a shown
    // frame is older than NEAR, or barely newer. (Every frame tried is a
    // whole rendering, seconds of them in a sanitized build.)
    if (k < 0 || k > near + kAheadFrames) continue;
    RenderDemoFrame(model.scene, k, true, &frame);
    const int same = canvas.Matching(frame);
    // The overlay covers well under half of the picture.
    if (same > kW * kH / 2) {
      std::printf("canvas shows demo frame %d (%d of %d pixels identical)\n", k, same, kW * kH);
      return k;
    }
  }
  std::printf("canvas shows no demo frame from %d before frame %d to %d after\n", kSearchFrames,
              near, kAheadFrames);
  return -1;
}

// Overlay object coordinates have Z towards the camera; the camera model's
// world has the plane at z = 0 with the camera on the negative side.
bool Project(const CameraPose& pose, float X, float Y, float Z, float* x, float* y) {
  const float w[3] = {X, Y, -Z};
  float c[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = pose.rotation[3 * i] * w[0] + pose.rotation[3 * i + 1] * w[1] +
           pose.rotation[3 * i + 2] * w[2] + pose.translation[i];
  }
  if (c[2] <= 0) {
    *x = *y = -1e4f;  // off the picture
    return false;
  }
  *x = pose.focal * c[0] / c[2] + kW / 2;
  *y = pose.focal * c[1] / c[2] + kH / 2;
  return true;
}

int CheckLines(const Model& model, const CameraPose& pose, const Canvas& canvas) {
  int failures = 0;
  const auto lineColour = [](const Rgb& c) { return IsGreen(c) || IsBlue(c); };
  for (size_t i = 0; i < model.lines.size(); ++i) {
    const LineSegment& l = model.lines[i];
    float ax = 0, ay = 0, bx = 0, by = 0;
    Project(pose, l.x1, l.y1, 0, &ax, &ay);
    Project(pose, l.x2, l.y2, 0, &bx, &by);
    const int steps = static_cast<int>(std::hypot(bx - ax, by - ay) / 2) + 1;
    int seen = 0, covered = 0, green = 0;
    for (int s = 0; s <= steps; ++s) {
      const float x = ax + (bx - ax) * s / steps, y = ay + (by - ay) * s / steps;
      if (x < 2 || y < 2 || x > kW - 3 || y > kH - 3) continue;
      // Where the torus or the cube stands in front of the line.
      if (!lineColour(
              canvas.At(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)))) &&
          !IsGrey(canvas.At(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))))) {
        continue;
      }
      ++seen;
      covered += AnyWithin(canvas, x, y, 2, lineColour);
      green += AnyWithin(canvas, x, y, 2, IsGreen);
    }
    // The matched segments (blue) are drawn over the model lines: green shows
    // beside them and past their ends.
    const bool ok = seen >= 5 && covered >= seen * 95 / 100 && green >= seen / 5;
    std::printf("model line %zu: %d of %d samples on a drawn line, %d with green near%s\n", i,
                covered, seen, green, ok ? "" : "  <- FAIL");
    failures += !ok;
  }
  // And the other way round: green is drawn only on true lines and circles.
  Point2D modelGrid[64], imageGrid[64];
  Homography identity;
  identity.h[0] = identity.h[4] = identity.h[8] = 1;
  BuildCalibrationGrid(trackerState.modelMinX, trackerState.modelMinY, trackerState.modelMaxX,
                       trackerState.modelMaxY, identity, 8, 8, modelGrid, imageGrid);
  int greenPixels = 0, explained = 0;
  double distanceSum = 0, distanceMax = 0;  // to the nearest true line or ring
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      if (!IsGreen(canvas.At(x, y))) continue;
      // Robust mode's lock indicator ("locked" in green) is no line.
      if (x < kLockIndicatorLeft + kLockIndicatorWidth &&
          y < kLockIndicatorBottom + kLockIndicatorHeight)
        continue;
      ++greenPixels;
      bool near = false;
      float nearest = 1e9f;
      for (const LineSegment& l : model.lines) {
        float ax = 0, ay = 0, bx = 0, by = 0;
        Project(pose, l.x1, l.y1, 0, &ax, &ay);
        Project(pose, l.x2, l.y2, 0, &bx, &by);
        const float dx = bx - ax, dy = by - ay, len2 = dx * dx + dy * dy;
        const float t = std::fmax(0.f, std::fmin(1.f, ((x - ax) * dx + (y - ay) * dy) / len2));
        const float d = std::hypot(ax + t * dx - x, ay + t * dy - y);
        near |= d <= 2.0f;
        nearest = std::fmin(nearest, d);
      }
      for (const Point2D& m : modelGrid) {
        float gx = 0, gy = 0;
        Project(pose, m.x, m.y, 0, &gx, &gy);
        near |= std::hypot(gx - x, gy - y) <= 3.0f + 2.0f;
        nearest = std::fmin(nearest, std::fabs(std::hypot(gx - x, gy - y) - 3.0f));
      }
      explained += near;
      distanceSum += nearest;
      distanceMax = std::fmax(distanceMax, nearest);
    }
  }
  const bool greenOk = greenPixels > 0 && explained >= greenPixels * 98 / 100;
  std::printf("green pixels within 2 px of a true line or circle: %d of %d%s\n", explained,
              greenPixels, greenOk ? "" : "  <- FAIL");
  failures += !greenOk;
  if (greenPixels > 0)
    std::printf(
        "green pixels' distance to the nearest true line or ring: mean %.2f px, most %.2f px\n",
        distanceSum / greenPixels, distanceMax);

  // Circles of radius 3 around the true grid points: green on the ring,
  // except where an object stands in front of it.
  int circles = 0, hidden = 0;
  for (const Point2D& m : modelGrid) {
    float gx = 0, gy = 0;
    Project(pose, m.x, m.y, 0, &gx, &gy);
    int ring = 0, blocked = 0;
    for (int k = 0; k < 10; ++k) {
      const double a = k * 2 * M_PI / 10;
      const float x = gx + static_cast<float>(3 * std::cos(a)),
                  y = gy + static_cast<float>(3 * std::sin(a));
      ring += AnyWithin(canvas, x, y, 1, IsGreen);
      const Rgb c = canvas.At(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
      blocked += !IsGreen(c) && !IsGrey(c) && !IsBlue(c);
    }
    if (blocked > 3) {
      ++hidden;
    } else {
      circles += ring >= 8;
    }
  }
  const bool gridOk = hidden < 16 && circles >= 64 - hidden - 1;
  std::printf("grid circles at the true grid points: %d, %d behind objects%s\n", circles, hidden,
              gridOk ? "" : "  <- FAIL");
  return failures + !gridOk;
}

int CheckObjects(const CameraPose& pose, const Canvas& canvas) {
  int failures = 0;
  // The torus (tube radius 15 around a circle of radius 30 about (200, 100)):
  // red across the tube, lit (more than one level of red). The 2D lines and
  // circles stay on top of it.
  int samples = 0, red = 0;
  std::vector<int> levels;
  for (int k = 0; k < 24; ++k) {
    const double a = k * 2 * M_PI / 24;
    for (const double r : {22.0, 26.0, 30.0, 34.0, 38.0}) {
      float x = 0, y = 0;
      Project(pose, static_cast<float>(200 + r * std::cos(a)),
              static_cast<float>(100 + r * std::sin(a)), 0, &x, &y);
      const Rgb c = canvas.At(static_cast<int>(x), static_cast<int>(y));
      if (IsGreen(c) || IsBlue(c)) continue;
      ++samples;
      if (IsRed(c)) {
        ++red;
        levels.push_back(c.r);
      }
    }
  }
  bool shaded = false;
  for (int level : levels)
    shaded |= level != levels.front();
  const bool torusOk = samples > 80 && red >= samples * 95 / 100 && shaded;
  std::printf("torus: %d of %d points across its tube red, %s%s\n", red, samples,
              shaded ? "shaded" : "flat", torusOk ? "" : "  <- FAIL");
  failures += !torusOk;

  // The cube (50..100 in X and Y, 0..50 in Z): each face turned towards the
  // camera shows its colour at its centre.
  float camera[3];  // camera centre in object coordinates: -R^T T, Z flipped
  for (int j = 0; j < 3; ++j) {
    camera[j] = 0;
    for (int i = 0; i < 3; ++i)
      camera[j] -= pose.rotation[3 * i + j] * pose.translation[i];
  }
  camera[2] = -camera[2];
  struct Face {
    const char* name;
    float centre[3], normal[3];
    int rgb[3];
  };
  const Face faces[6] = {
      {"Y = 100 green", {75, 100, 25}, {0, 1, 0}, {0, 255, 0}},
      {"Y = 50 olive", {75, 50, 25}, {0, -1, 0}, {128, 128, 0}},
      {"Z = 50 red", {75, 75, 50}, {0, 0, 1}, {255, 0, 0}},
      {"Z = 0 yellow", {75, 75, 0}, {0, 0, -1}, {255, 255, 0}},
      {"X = 50 blue", {50, 75, 25}, {-1, 0, 0}, {0, 0, 255}},
      {"X = 100 magenta", {100, 75, 25}, {1, 0, 0}, {255, 0, 255}},
  };
  for (const Face& f : faces) {
    float facing = 0;
    for (int j = 0; j < 3; ++j)
      facing += f.normal[j] * (camera[j] - f.centre[j]);
    // Faces seen nearly edge-on give no reliable centre pixel.
    float dist = 0;
    for (int j = 0; j < 3; ++j)
      dist += (camera[j] - f.centre[j]) * (camera[j] - f.centre[j]);
    if (std::fabs(facing) < 0.15f * std::sqrt(dist)) continue;
    float x = 0, y = 0;
    Project(pose, f.centre[0], f.centre[1], f.centre[2], &x, &y);
    const Rgb c = canvas.At(static_cast<int>(x), static_cast<int>(y));
    const bool shows = Near(c, f.rgb[0], f.rgb[1], f.rgb[2]);
    const bool ok = shows == (facing > 0);
    std::printf("cube face %s %s the camera: centre %d %d %d%s\n", f.name,
                facing > 0 ? "towards" : "away from", c.r, c.g, c.b, ok ? "" : "  <- FAIL");
    failures += !ok;
  }
  return failures;
}

// The lower-left canvas: the edge picture of the shown frame or of one close
// to it (the two canvases are repainted one after the other).
int CheckEdgePicture(const Model& model, int frame, const Canvas& lower) {
  std::vector<uint8_t> rendered(static_cast<size_t>(kW) * kH * 3), edges(rendered.size());
  const int flags[3] = {0, 0, 0};
  const float threshold = 25;  // the first valuator's start value
  int best = 0, bestFrame = -1;
  for (int k = std::max(0, frame - 3); k <= frame + 3; ++k) {
    RenderDemoFrame(model.scene, k, false, &rendered);
    ProcessLeftFrame(kW, kH, rendered.data(), flags, threshold, edges.data());
    const int same = lower.Matching(edges);
    if (same > best) {
      best = same;
      bestFrame = k;
    }
  }
  const bool ok = best == kW * kH;
  std::printf("lower-left canvas: edge picture of frame %d, %d of %d pixels identical%s\n",
              bestFrame, best, kW * kH, ok ? "" : "  <- FAIL");
  return !ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[argc - 2], "--lens") == 0) {
    if (std::sscanf(argv[argc - 1], "%f,%f", &lensK1, &lensK2) != 2) {
      std::fprintf(stderr, "demo_view_check: --lens needs K1,K2\n");
      return 2;
    }
    argc -= 2;
  }
  if (argc == 2 && std::strcmp(argv[1], "focal") == 0) {
    std::printf("%.9g\n", DemoCameraPose(0, kW).focal);
    return 0;
  }
  const bool tracked = argc == 8 && std::strcmp(argv[1], "tracked") == 0;
  if (!tracked && !(argc == 6 && std::strcmp(argv[1], "frame") == 0)) {
    std::fprintf(stderr,
                 "usage: demo_view_check frame SHOT.ppm UX UY NEAR [--lens K1,K2]\n"
                 "       demo_view_check tracked SHOT.ppm UX UY NEAR LX LY [--lens K1,K2]\n"
                 "       demo_view_check focal (the demo camera's, for a camera file)\n");
    return 2;
  }
  const ScreenShot shot = ReadScreenShot(argv[2]);
  Model model;
  if (shot.rgb.empty() || !LoadModel(&model)) {
    std::fprintf(stderr, "demo_view_check: cannot read %s or modelo.mdl\n", argv[2]);
    return 2;
  }
  const Canvas upper(shot, std::atoi(argv[3]), std::atoi(argv[4]));
  const int k = FindFrame(model, upper, std::atoi(argv[5]));
  if (k < 0) return 1;
  if (!tracked) return 0;

  // The tracker gives the model's extents (for the grid) and the edge picture.
  TrackerInit(kW, kH, "modelo.mdl");
  const CameraPose pose = DemoCameraPose(k, kW);
  int failures = CheckLines(model, pose, upper);
  failures += CheckObjects(pose, upper);
  failures += CheckEdgePicture(model, k, Canvas(shot, std::atoi(argv[6]), std::atoi(argv[7])));
  TrackerShutdown();
  std::printf("%d failed\n", failures);
  return failures == 0 ? 0 : 1;
}
