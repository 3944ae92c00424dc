// The augmented overlay drawn by the real left raw canvas under Xvfb: the 2D
// diagnostics over the picture, the virtual objects in a known camera's pose,
// read back from X screenshots; the GL bookkeeping through the GL itself.
// One toolkit per process, so the tests share one main window.
#include "render/augmented_overlay.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/frame_loop.h"
#include "app/main_window.h"
#include "app/toolbar_icons.h"
#include "app/video_channel.h"
#include "geometry/opengl_matrices.h"
#include "gui/gui_toolkit.h"
#include "render/lock_indicator.h"
#include "tests/app/shell_test_support.h"
#include "tests/screen_shot.h"
#include "tests/test_frame_source.h"
#include "tracker/lock_status.h"
#include "tracker/tracker_state.h"

namespace {

constexpr float kFocal = 400;

// The calibrated camera: world-to-camera rotation (row-major) and
// translation, camera (xc, yc, zc) = R (xw, yw, zw) + T with zw = -Z of the object
// coordinates; the picture position is (f xc / zc + 160, f yc / zc + 120),
// counted from the lower left like the window.
struct Camera {
  float r[9];
  float t[3];
};

using Vec3 = std::array<double, 3>;
Vec3 Cross(const Vec3& a, const Vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
Vec3 Normalized(const Vec3& a) {
  const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  return {a[0] / n, a[1] / n, a[2] / n};
}

// A camera at object point `eye` looking at object point `target`, with the
// picture's x along +X and y along +Y, seen from the side where Z > 0 (so
// r9 > 0 and objects stand out towards the camera).
Camera LookAt(const Vec3& eye, const Vec3& target) {
  const Vec3 eyeW = {eye[0], eye[1], -eye[2]};
  const Vec3 z = Normalized({target[0] - eyeW[0], target[1] - eyeW[1], -target[2] - eyeW[2]});
  const Vec3 x = Normalized(Cross({0, 1, 0}, z));
  const Vec3 y = Cross(z, x);
  Camera c;
  const Vec3 rows[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j)
      c.r[3 * i + j] = static_cast<float>(rows[i][j]);
    c.t[i] =
        static_cast<float>(-(rows[i][0] * eyeW[0] + rows[i][1] * eyeW[1] + rows[i][2] * eyeW[2]));
  }
  return c;
}

struct Pixel {
  float x, y;
};
Pixel Project(const Camera& c, float X, float Y, float Z) {
  const float w[3] = {X, Y, -Z};
  float cam[3];
  for (int i = 0; i < 3; ++i) {
    cam[i] = c.r[3 * i] * w[0] + c.r[3 * i + 1] * w[1] + c.r[3 * i + 2] * w[2] + c.t[i];
  }
  return {kFocal * cam[0] / cam[2] + 160, kFocal * cam[1] / cam[2] + 120};
}

// Seen from above the plane on the -Y side, to the right: the cube's top
// (Z = 50), front (Y = 50) and right (X = 100) faces face the camera.
const Camera camera = LookAt({350, -300, 450}, {150, 50, 0});
// The model's outline and the 8 x 8 grid inside it, clear of it, in object
// coordinates.
constexpr float kModelLines[4][4] = {
    {0, -20, 280, -20}, {280, -20, 280, 190}, {280, 190, 0, 190}, {0, 190, 0, -20}};
Point2D GridModelPoint(int k) {
  return {static_cast<float>(20 + 35 * (k % 8)), static_cast<float>(25 * (k / 8)), 0};
}
// Detected segments in picture pixels: matched, unmatched, beyond the count.
constexpr LineSegment kSegments[3] = {
    {20, 30, 120, 30, 0}, {20, 50, 120, 50, 0}, {20, 70, 120, 70, 0}};

// The tracker state of a tracked frame seen by `camera`, over a grey picture.
void SetUpTrackedFrame() {
  TrackerState& ts = trackerState;
  BuildProjectionMatrix(kFocal, 10, 1000, 320, 240, ts.projectionMatrix);
  BuildModelviewMatrix(camera.t, camera.r, ts.modelviewMatrix);
  ts.poseValid = true;
  ts.trackedFrameCount = 42;
  ts.modelLineCount = 4;
  for (int i = 0; i < 4; ++i) {
    const Pixel a = Project(camera, kModelLines[i][0], kModelLines[i][1], 0);
    const Pixel b = Project(camera, kModelLines[i][2], kModelLines[i][3], 0);
    ts.projectedModelLines[i] = {a.x, a.y, b.x, b.y, 0};
  }
  for (int k = 0; k < 64; ++k) {
    const Point2D m = GridModelPoint(k);
    const Pixel p = Project(camera, m.x, m.y, 0);
    ts.gridImagePoints[k] = {p.x, p.y, 1};
  }
  ts.segmentLabels.assign(kMaxSegments, 0xFF);
  for (int i = 0; i < 3; ++i)
    ts.segments[i] = kSegments[i];
  ts.segmentLabels[0] = 3;
  ts.segmentLabels[2] = 1;
  ts.segmentCount = 2;
  leftChannel.width = 320;
  leftChannel.height = 240;
  leftChannel.rawFrame.assign(320 * 240 * 3, 128);
}

// The left raw canvas as the user sees it after a repaint, in window
// coordinates (x right, y up from the lower left corner).
class CanvasShot {
 public:
  CanvasShot() {
    RepaintUpperLeft(leftChannel.upperCanvas);
    GuiProcessEvents(50);
    int rect[4] = {0, 0, 0, 0};
    EXPECT_TRUE(GuiElementRect(leftChannel.upperCanvas, rect));
    x0_ = rect[0];
    bottom_ = rect[1] + rect[3] - 1;
    ScreenShot shot = TakeScreenShot();
    width_ = shot.width;
    height_ = shot.height;
    rgb_ = std::move(shot.rgb);
  }
  bool ok() const { return !rgb_.empty(); }
  // The colour of window pixel (x, y); black outside the screen.
  std::array<int, 3> At(int x, int y) const {
    const int sx = x0_ + x, sy = bottom_ - y;
    if (sx < 0 || sy < 0 || sx >= width_ || sy >= height_) return {0, 0, 0};
    const size_t at = (static_cast<size_t>(sy) * width_ + sx) * 3;
    return {rgb_[at], rgb_[at + 1], rgb_[at + 2]};
  }
  // Whether a pixel within `reach` of the point satisfies `test`.
  template <typename Test>
  bool Near(Pixel p, int reach, Test test) const {
    const int px = static_cast<int>(std::floor(p.x)), py = static_cast<int>(std::floor(p.y));
    for (int y = py - reach; y <= py + reach; ++y) {
      for (int x = px - reach; x <= px + reach; ++x) {
        if (test(At(x, y))) return true;
      }
    }
    return false;
  }

 private:
  std::vector<uint8_t> rgb_;
  int width_ = 0, height_ = 0, x0_ = 0, bottom_ = 0;
};

bool IsColor(const std::array<int, 3>& c, int r, int g, int b) {
  return std::abs(c[0] - r) < 50 && std::abs(c[1] - g) < 50 && std::abs(c[2] - b) < 50;
}
bool IsGreen(const std::array<int, 3>& c) {
  return IsColor(c, 0, 255, 0);
}
bool IsBlue(const std::array<int, 3>& c) {
  return IsColor(c, 0, 0, 255);
}

// Points every 4 pixels along a segment, its ends left out.
std::vector<Pixel> Along(const LineSegment& s) {
  const float length = std::hypot(s.x2 - s.x1, s.y2 - s.y1);
  std::vector<Pixel> points;
  for (float d = 4; d < length - 4; d += 4) {
    points.push_back({s.x1 + (s.x2 - s.x1) * d / length, s.y1 + (s.y2 - s.y1) * d / length});
  }
  return points;
}

class OverlayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterCaptureDriver(std::make_unique<TestFrameSource>("Test camera"));
    OpenMainWindow();
  }
  void SetUp() override { SetUpTrackedFrame(); }
};

TEST_F(OverlayTest, TheFixtureSeesEverythingInsideThePicture) {
  for (const Point2D& p : trackerState.gridImagePoints) {
    EXPECT_TRUE(p.x > 8 && p.x < 312 && p.y > 8 && p.y < 232) << p.x << ", " << p.y;
  }
  EXPECT_GT(camera.r[8], 0.5f);  // objects at Z > 0 stand out towards the camera
}

// The 2D diagnostics draw only for a flag of exactly 1, over the picture,
// with or without a pose.
TEST_F(OverlayTest, LinesAndGridCirclesFollowTheirFlags) {
  struct Case {
    const char* name;
    int showLines, showGrid;
    bool poseValid;
  };
  for (const Case& c : {Case{"lines", 1, 0, false}, Case{"grid", 0, 1, false},
                        Case{"two", 2, 2, false}, Case{"all", 1, 1, true}}) {
    SCOPED_TRACE(c.name);
    trackerState.showLines = c.showLines;
    trackerState.showGrid = c.showGrid;
    trackerState.poseValid = c.poseValid;
    const CanvasShot shot;
    ASSERT_TRUE(shot.ok());

    int greenSamples = 0, samples = 0;
    for (int i = 0; i < 4; ++i) {
      for (const Pixel& p : Along(trackerState.projectedModelLines[i])) {
        ++samples;
        greenSamples += shot.Near(p, 1, IsGreen);
      }
    }
    EXPECT_EQ(greenSamples, c.showLines == 1 ? samples : 0);
    // Only the matched segment within the count is drawn, in blue.
    for (int i = 0; i < 3; ++i) {
      int blue = 0;
      const std::vector<Pixel> points = Along(kSegments[i]);
      for (const Pixel& p : points)
        blue += shot.Near(p, 1, IsBlue);
      EXPECT_EQ(blue, i == 0 && c.showLines == 1 ? static_cast<int>(points.size()) : 0) << i;
    }

    // A circle of radius 3 around each grid point: green on the ring, none
    // at the centre (where no line crosses).
    int rings = 0, centres = 0;
    for (const Point2D& g : trackerState.gridImagePoints) {
      int ring = 0, centre = 0;
      for (int y = static_cast<int>(g.y) - 5; y <= static_cast<int>(g.y) + 5; ++y) {
        for (int x = static_cast<int>(g.x) - 5; x <= static_cast<int>(g.x) + 5; ++x) {
          if (!IsGreen(shot.At(x, y))) continue;
          const float d = std::hypot(x + 0.5f - g.x, y + 0.5f - g.y);
          ring += d > 1.5f && d < 4.5f;
          centre += d <= 1.5f;
          if (c.showLines != 1) {
            EXPECT_LT(d, 4.5f) << "green far from grid point " << g.x << ", " << g.y;
          }
        }
      }
      rings += ring >= 6;
      centres += centre > 0;
    }
    EXPECT_EQ(rings, c.showGrid == 1 ? 64 : 0);
    if (c.showLines != 1) {
      EXPECT_EQ(centres, 0);
    }
  }
}

TEST_F(OverlayTest, VirtualObjectsStandInTheCameraPoseOnlyOnceThereIsOne) {
  trackerState.showLines = 0;
  trackerState.showGrid = 0;
  for (const bool poseValid : {true, false}) {
    SCOPED_TRACE(poseValid ? "pose" : "no pose");
    trackerState.poseValid = poseValid;
    const CanvasShot shot;
    ASSERT_TRUE(shot.ok());

    // The torus: red over the whole tube, lit (more than one level of red).
    int red = 0;
    std::set<int> redLevels;
    for (int k = 0; k < 24; ++k) {
      const double a = k * 2 * M_PI / 24;
      const Pixel p = Project(camera, static_cast<float>(200 + 30 * std::cos(a)),
                              static_cast<float>(100 + 30 * std::sin(a)), 0);
      const auto c = shot.At(static_cast<int>(p.x), static_cast<int>(p.y));
      if (c[0] > 40 && c[0] > c[1] + 30 && c[0] > c[2] + 30) {
        ++red;
        redLevels.insert(c[0]);
      }
    }
    EXPECT_EQ(red, poseValid ? 24 : 0);
    if (poseValid) {
      EXPECT_GT(redLevels.size(), 1u);
    }

    // The cube: faces towards the camera in their own colours at their
    // centres; the others hidden behind them.
    struct Face {
      const char* name;
      float centre[3];
      int rgb[3];
      bool visible;
    };
    const Face faces[6] = {
        {"Y = 100 green", {75, 100, 25}, {0, 255, 0}, false},
        {"Y = 50 olive", {75, 50, 25}, {128, 128, 0}, true},
        {"Z = 50 red", {75, 75, 50}, {255, 0, 0}, true},
        {"Z = 0 yellow", {75, 75, 0}, {255, 255, 0}, false},
        {"X = 50 blue", {50, 75, 25}, {0, 0, 255}, false},
        {"X = 100 magenta", {100, 75, 25}, {255, 0, 255}, true},
    };
    for (const Face& f : faces) {
      const Pixel p = Project(camera, f.centre[0], f.centre[1], f.centre[2]);
      const auto c = shot.At(static_cast<int>(p.x), static_cast<int>(p.y));
      EXPECT_EQ(IsColor(c, f.rgb[0], f.rgb[1], f.rgb[2]), poseValid && f.visible)
          << f.name << ": " << c[0] << " " << c[1] << " " << c[2];
    }

    // "42" in white, starting at the projection of (250, -50, 0).
    const Pixel text = Project(camera, 250, -50, 0);
    int white = 0;
    for (int y = static_cast<int>(text.y) - 6; y < text.y + 24; ++y) {
      for (int x = static_cast<int>(text.x) - 2; x < text.x + 30; ++x) {
        white += IsColor(shot.At(x, y), 255, 255, 255);
      }
    }
    if (poseValid) {
      EXPECT_GT(white, 20);
    } else {
      EXPECT_EQ(white, 0);
    }
  }
}

// The overlay hands the canvas back as it found it: projection, modelview,
// stack depths, matrix mode and the resting (unlit) state.
TEST_F(OverlayTest, LeavesTheMatricesAndStateAsItFoundThem) {
  trackerState.showLines = 1;
  trackerState.showGrid = 1;
  for (const bool poseValid : {true, false}) {
    SCOPED_TRACE(poseValid ? "pose" : "no pose");
    trackerState.poseValid = poseValid;
    IupGLMakeCurrent(leftChannel.upperCanvas);
    glMatrixMode(GL_PROJECTION);
    GLint before[2], after[2], mode = 0;
    GLfloat projection[2][16], modelview[2][16];
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &before[0]);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &before[1]);
    glGetFloatv(GL_PROJECTION_MATRIX, projection[0]);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview[0]);
    DrawAugmentedOverlay(320, 240);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &after[0]);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &after[1]);
    glGetFloatv(GL_PROJECTION_MATRIX, projection[1]);
    glGetFloatv(GL_MODELVIEW_MATRIX, modelview[1]);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(before[0], after[0]);
    EXPECT_EQ(before[1], after[1]);
    EXPECT_EQ(mode, GL_PROJECTION);
    for (int i = 0; i < 16; ++i) {
      EXPECT_EQ(projection[0][i], projection[1][i]) << i;
      EXPECT_EQ(modelview[0][i], modelview[1][i]) << i;
    }
    EXPECT_FALSE(glIsEnabled(GL_LIGHTING));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
}

// What the GL receives, caught in feedback mode under the canvas's pixel
// projection (window coordinates).
std::vector<GLfloat> Feedback(void (*draw)()) {
  IupGLMakeCurrent(leftChannel.upperCanvas);
  std::vector<GLfloat> buffer(4096);
  glFeedbackBuffer(static_cast<GLsizei>(buffer.size()), GL_2D, buffer.data());
  glRenderMode(GL_FEEDBACK);
  draw();
  const GLint used = glRenderMode(GL_RENDER);
  buffer.resize(used > 0 ? used : 0);
  return buffer;
}

TEST_F(OverlayTest, CircleIsATenVertexLoopOfTheRadiusAroundItsCentre) {
  const std::vector<GLfloat> fb = Feedback([] { DrawCircle(3, 100, 50, 0); });
  // A closed loop of 10 vertices: 10 line segments, each a token and two 2D
  // vertices.
  ASSERT_EQ(fb.size(), 10u * 5);
  EXPECT_FLOAT_EQ(fb[1], 103);  // starts at angle 0 on the +x side...
  EXPECT_FLOAT_EQ(fb[2], 50);
  EXPECT_GT(fb[4], 50);  // ...and turns towards +y
  for (size_t at = 0; at < fb.size(); at += 5) {
    EXPECT_TRUE(fb[at] == GL_LINE_TOKEN || fb[at] == GL_LINE_RESET_TOKEN) << fb[at];
    EXPECT_NEAR(std::hypot(fb[at + 1] - 100, fb[at + 2] - 50), 3, 1e-3);
  }
  EXPECT_FLOAT_EQ(fb[fb.size() - 2], 103);  // the last segment closes the loop
}

TEST_F(OverlayTest, TextIsCutTo255Characters) {
  const std::vector<GLfloat> fb = Feedback([] {
    const std::string longText(300, 'x');
    DrawTextAt(10, 10, 0, "%s", longText.c_str());
  });
  int bitmaps = 0;
  for (size_t at = 0; at + 2 < fb.size(); at += 3)
    bitmaps += fb[at] == GL_BITMAP_TOKEN;
  EXPECT_EQ(bitmaps, 255);
  EXPECT_EQ(fb.size(), 255u * 3);
}

// --- The robust lock's indicator -------------------------------------------------

// The lock in `mode` with `state`, reached as the pipeline reaches it, and the
// tracked frame set up again (a change of mode drops the lock's segments).
void SetLock(TrackingMode mode, LockState state) {
  SetTrackingMode(mode);
  if (state != LockState::kSearching) RecordLockOutcome(true, 0.9f);
  if (state == LockState::kLost) RecordLockOutcome(false, 0.1f);
  ASSERT_EQ(CurrentLockStatus().state, state);
  SetUpTrackedFrame();
}

bool InIndicator(int x, int y) {
  return x >= kLockIndicatorLeft && x < kLockIndicatorLeft + kLockIndicatorWidth &&
         y >= kLockIndicatorBottom && y < kLockIndicatorBottom + kLockIndicatorHeight;
}

// Canvas pixels that differ between two shots, inside and outside the
// indicator's patch.
struct Difference {
  int inside = 0, outside = 0;
};
Difference Compare(const CanvasShot& a, const CanvasShot& b) {
  Difference d;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (a.At(x, y) == b.At(x, y)) continue;
      (InIndicator(x, y) ? d.inside : d.outside) += 1;
    }
  }
  return d;
}

class LockIndicatorTest : public OverlayTest {
 protected:
  void TearDown() override { SetTrackingMode(TrackingMode::kExact); }
};

// Exact mode draws what it always drew, whatever the lock did; robust mode
// adds the indicator and draws what the pose places (lines, grid circles,
// objects) only while locked.
TEST_F(LockIndicatorTest, ExactModeUnchangedRobustModeShowsThePoseOnlyWhileLocked) {
  trackerState.showLines = 0;
  trackerState.showGrid = 0;
  trackerState.poseValid = false;
  const CanvasShot bare;
  trackerState.showLines = 1;
  trackerState.showGrid = 1;
  trackerState.poseValid = false;
  const CanvasShot withoutPose;
  trackerState.poseValid = true;
  const CanvasShot withPose;
  ASSERT_TRUE(bare.ok() && withoutPose.ok() && withPose.ok());
  ASSERT_GT(Compare(withoutPose, withPose).outside, 1000);  // the torus and cube
  ASSERT_GT(Compare(bare, withoutPose).outside, 100);       // the lines and circles

  const auto green = [](const std::array<int, 3>& c) {
    return c[1] > 150 && c[0] < 100 && c[2] < 100;
  };
  const auto red = [](const std::array<int, 3>& c) { return c[0] > 150 && c[1] < 80 && c[2] < 80; };
  const auto amber = [](const std::array<int, 3>& c) {
    return c[0] > 200 && c[1] > 120 && c[1] < 220 && c[2] < 80;
  };
  struct Case {
    const char* name;
    TrackingMode mode;
    LockState state;
    bool (*square)(const std::array<int, 3>&);  // nullptr: no indicator
    bool objects;
  };
  const Case cases[] = {
      {"exact-searching", TrackingMode::kExact, LockState::kSearching, nullptr, true},
      {"exact-locked", TrackingMode::kExact, LockState::kLocked, nullptr, true},
      {"exact-lost", TrackingMode::kExact, LockState::kLost, nullptr, true},
      {"robust-searching", TrackingMode::kRobust, LockState::kSearching, amber, false},
      {"robust-locked", TrackingMode::kRobust, LockState::kLocked, green, true},
      {"robust-lost", TrackingMode::kRobust, LockState::kLost, red, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetLock(c.mode, c.state);
    trackerState.showLines = 1;
    trackerState.showGrid = 1;
    const CanvasShot shot;
    ASSERT_TRUE(shot.ok());
    const Difference d = Compare(shot, c.objects                         ? withPose
                                       : c.mode == TrackingMode::kRobust ? bare
                                                                         : withoutPose);
    EXPECT_EQ(d.outside, 0);
    if (!c.square) {
      EXPECT_EQ(d.inside, 0);
      continue;
    }
    EXPECT_TRUE(c.square(shot.At(kLockSquareCentreX, kLockSquareCentreY)));
    // The state's word in light letters right of the square.
    int light = 0;
    for (int y = kLockIndicatorBottom; y < kLockIndicatorBottom + kLockIndicatorHeight; ++y) {
      for (int x = kLockSquareCentreX + 5; x < kLockIndicatorLeft + kLockIndicatorWidth; ++x) {
        const auto p = shot.At(x, y);
        light += p[0] > 180 && p[1] > 180 && p[2] > 180;
      }
    }
    EXPECT_GT(light, 10);
  }
}

// A vertex on the patch, its edges included.
bool OnPatch(float x, float y) {
  constexpr float e = 0.01f;
  return x > kLockIndicatorLeft - e && x < kLockIndicatorLeft + kLockIndicatorWidth + e &&
         y > kLockIndicatorBottom - e && y < kLockIndicatorBottom + kLockIndicatorHeight + e;
}

TEST_F(LockIndicatorTest, WritesTheStateWordOverAPatchAndSquare) {
  for (const LockState state : {LockState::kSearching, LockState::kLocked, LockState::kLost}) {
    static LockState drawn;
    drawn = state;
    SCOPED_TRACE(LockStateName(state));
    const std::vector<GLfloat> fb = Feedback([] { DrawLockIndicator(drawn); });
    int polygons = 0, bitmaps = 0;
    for (size_t at = 0; at < fb.size();) {
      if (fb[at] == GL_POLYGON_TOKEN) {
        const int vertices = static_cast<int>(fb[at + 1]);
        ++polygons;
        for (int v = 0; v < vertices; ++v) {
          const float x = fb[at + 2 + 2 * v], y = fb[at + 3 + 2 * v];
          EXPECT_TRUE(OnPatch(x, y)) << x << ", " << y;
        }
        at += 2 + 2 * vertices;
      } else {
        bitmaps += fb[at] == GL_BITMAP_TOKEN;
        at += 3;
      }
    }
    EXPECT_GE(polygons, 2);  // the patch and the square (quads may come as triangles)
    EXPECT_EQ(bitmaps, static_cast<int>(std::strlen(LockStateName(state))));
  }
}

// Drawn on top of the objects with the depth test off, which it turns back on.
TEST_F(LockIndicatorTest, LeavesTheDepthTestAndMatricesAsItFoundThem) {
  SetLock(TrackingMode::kRobust, LockState::kLocked);
  IupGLMakeCurrent(leftChannel.upperCanvas);
  for (const bool depthTest : {true, false}) {
    SCOPED_TRACE(depthTest ? "depth test on" : "depth test off");
    if (depthTest) {
      glEnable(GL_DEPTH_TEST);
    } else {
      glDisable(GL_DEPTH_TEST);
    }
    GLint before[2], after[2], mode = 0;
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &before[0]);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &before[1]);
    DrawAugmentedOverlay(320, 240);
    glGetIntegerv(GL_PROJECTION_STACK_DEPTH, &after[0]);
    glGetIntegerv(GL_MODELVIEW_STACK_DEPTH, &after[1]);
    glGetIntegerv(GL_MATRIX_MODE, &mode);
    EXPECT_EQ(glIsEnabled(GL_DEPTH_TEST), depthTest ? GL_TRUE : GL_FALSE);
    EXPECT_EQ(before[0], after[0]);
    EXPECT_EQ(before[1], after[1]);
    EXPECT_EQ(mode, GL_PROJECTION);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  }
  glEnable(GL_DEPTH_TEST);  // the canvas's own state
}

}  // namespace

int main(int argc, char** argv) {
  return RunShellTests(argc, argv, "overlay");
}
