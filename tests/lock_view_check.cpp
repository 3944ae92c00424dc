// Reads the robust lock's indicator and the virtual objects off an X
// screenshot of the program running the demo camera with tracking on and the
// 2D diagnostics off. Run in the build folder (modelo.mdl).
//
//   lock_view_check SHOT.ppm UX UY NEAR COVERED
//     finds the demo frame the upper-left canvas (top-left corner at UX, UY
//     on the screen) shows, among the frames within 3 s of NEAR (the time
//     since the camera was connected, times 30), rendered with the hand over
//     the pattern when COVERED is 1. Prints
//       canvas shows demo frame K (N of M pixels identical)
//       indicator: none | locked | lost | searching | unreadable
//       virtual objects: N pixels
//     where the indicator is read from its square's colour ("none" when its
//     patch shows the camera's picture untouched) and the virtual objects are
//     the pixels outside the patch that differ from the camera's picture.
//     Exit 0, or 1 when no frame matches.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "geometry/line_model.h"
#include "render/lock_indicator.h"
#include "synthetic/demo_camera.h"
#include "tests/screen_shot.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kSearchFrames = 3 * kDemoFramesPerSecond;

struct Rgb {
  int r = 0, g = 0, b = 0;
};

bool InPatch(int x, int y) {
  return x >= kLockIndicatorLeft - 1 && x <= kLockIndicatorLeft + kLockIndicatorWidth &&
         y >= kLockIndicatorBottom - 1 && y <= kLockIndicatorBottom + kLockIndicatorHeight;
}

// The canvas of the screenshot in frame coordinates (bottom row first).
class Canvas {
 public:
  Canvas(const ScreenShot& shot, int left, int top) : shot_(shot), left_(left), top_(top) {}
  Rgb At(int x, int y) const {
    const int sx = left_ + x, sy = top_ + kH - 1 - y;
    if (sx < 0 || sy < 0 || sx >= shot_.width || sy >= shot_.height) return {};
    const unsigned char* p = &shot_.rgb[(static_cast<size_t>(sy) * shot_.width + sx) * 3];
    return {p[0], p[1], p[2]};
  }
  bool Same(const std::vector<uint8_t>& frame, int x, int y) const {
    const Rgb c = At(x, y);
    const uint8_t* f = &frame[(static_cast<size_t>(y) * kW + x) * 3];
    return c.r == f[0] && c.g == f[1] && c.b == f[2];
  }

 private:
  const ScreenShot& shot_;
  int left_, top_;
};

const char* Indicator(const Canvas& canvas, const std::vector<uint8_t>& frame) {
  bool untouched = true;
  for (int y = 0; y < kH && untouched; ++y) {
    for (int x = 0; x < kW && untouched; ++x) {
      if (InPatch(x, y)) untouched = canvas.Same(frame, x, y);
    }
  }
  if (untouched) return "none";
  const Rgb c = canvas.At(kLockSquareCentreX, kLockSquareCentreY);
  if (c.g > 150 && c.r < 100 && c.b < 100) return "locked";
  if (c.r > 150 && c.g < 80 && c.b < 80) return "lost";
  if (c.r > 200 && c.g > 120 && c.g < 220 && c.b < 80) return "searching";
  return "unreadable";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: lock_view_check SHOT.ppm UX UY NEAR COVERED\n");
    return 2;
  }
  const ScreenShot shot = ReadScreenShot(argv[1]);
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel("modelo.mdl", lines);
  if (shot.rgb.empty() || count <= 0) {
    std::fprintf(stderr, "lock_view_check: cannot read %s or modelo.mdl\n", argv[1]);
    return 2;
  }
  const SyntheticScene scene = DemoScene(std::vector<LineSegment>(lines, lines + count));
  const Canvas canvas(shot, std::atoi(argv[2]), std::atoi(argv[3]));
  const int near = std::atoi(argv[4]);
  const bool covered = std::atoi(argv[5]) == 1;

  // The shown frame agrees with its re-rendering wherever nothing is drawn
  // over it; its neighbours differ at least in their noise. With the hand up
  // most of the picture is alike from frame to frame: the best match wins.
  std::vector<uint8_t> frame(static_cast<size_t>(kW) * kH * 3), best;
  int bestSame = 0, bestFrame = -1;
  for (int k = std::max(0, near - kSearchFrames); k <= near + kSearchFrames; ++k) {
    const CameraPose pose = DemoCameraPose(k, kW);
    RenderSyntheticFrame(scene, pose, kW, kH, frame.data(), static_cast<uint32_t>(k));
    if (covered) CoverPatternWithHand(scene, pose, kW, kH, frame.data());
    int same = 0;
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x)
        same += canvas.Same(frame, x, y);
    }
    if (same > bestSame) {
      bestSame = same;
      bestFrame = k;
      best = frame;
    }
  }
  if (bestSame <= kW * kH / 2) {
    std::printf("canvas shows no demo frame within %d of frame %d\n", kSearchFrames, near);
    return 1;
  }
  std::printf("canvas shows demo frame %d (%d of %d pixels identical)\n", bestFrame, bestSame,
              kW * kH);
  std::printf("indicator: %s\n", Indicator(canvas, best));
  int objects = 0;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x)
      objects += !InPatch(x, y) && !canvas.Same(best, x, y);
  }
  std::printf("virtual objects: %d pixels\n", objects);
  return 0;
}
