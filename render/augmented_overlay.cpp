#include "render/augmented_overlay.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "render/lock_indicator.h"
#include "tracker/lock_status.h"
#include "tracker/tracker_state.h"

namespace {

// Object coordinates: the model plane is Z = 0, objects at Z > 0 stand out of
// it towards the camera. The cube spans X and Y from 50 to 100, Z from 0 to 50.
struct CubeFace {
  float color[3];
  float vertices[4][3];
};
constexpr CubeFace kCubeFaces[6] = {
    {{0, 1, 0}, {{100, 100, 0}, {100, 100, 50}, {50, 100, 50}, {50, 100, 0}}},    // Y = 100
    {{0.5f, 0.5f, 0}, {{100, 50, 50}, {50, 50, 50}, {50, 50, 0}, {100, 50, 0}}},  // Y = 50
    {{1, 0, 0}, {{100, 100, 50}, {50, 100, 50}, {50, 50, 50}, {100, 50, 50}}},    // Z = 50
    {{1, 1, 0}, {{100, 50, 0}, {50, 50, 0}, {50, 100, 0}, {100, 100, 0}}},        // Z = 0
    {{0, 0, 1}, {{50, 100, 50}, {50, 100, 0}, {50, 50, 0}, {50, 50, 50}}},        // X = 50
    {{1, 0, 1}, {{100, 100, 0}, {100, 100, 50}, {100, 50, 50}, {100, 50, 0}}},    // X = 100
};

// Model lines (green) and the detected segments matched to a model line
// (blue), in frame pixel coordinates.
void DrawLines(const TrackerState& ts) {
  glBegin(GL_LINES);
  glColor3f(0, 1, 0);
  for (int i = 0; i < ts.modelLineCount; ++i) {
    const LineSegment& s = ts.projectedModelLines[i];
    glVertex2f(s.x1, s.y1);
    glVertex2f(s.x2, s.y2);
  }
  glColor3f(0, 0, 1);
  const int labelled = std::min(ts.segmentCount, static_cast<int>(ts.segmentLabels.size()));
  for (int i = 0; i < labelled; ++i) {
    if (ts.segmentLabels[i] == 0xFF) continue;
    const LineSegment& s = ts.segments[i];
    glVertex2f(s.x1, s.y1);
    glVertex2f(s.x2, s.y2);
  }
  glEnd();
}

void DrawGrid(const TrackerState& ts) {
  glColor3f(0, 1, 0);
  for (const Point2D& p : ts.gridImagePoints)
    DrawCircle(3, p.x, p.y, 0);
}

void DrawCube() {
  glBegin(GL_QUADS);
  for (const CubeFace& face : kCubeFaces) {
    glColor3f(face.color[0], face.color[1], face.color[2]);
    for (const auto& v : face.vertices)
      glVertex3f(v[0], v[1], v[2]);
  }
  glEnd();
}

// The counter, torus and cube in the camera's pose, between the camera
// matrices and the restore of the canvas's own.
void DrawVirtualObjects(const TrackerState& ts) {
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glLoadMatrixf(ts.projectionMatrix);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  glLoadMatrixf(ts.modelviewMatrix);

  glColor3f(1, 1, 1);
  DrawTextAt(250, -50, 0, "%d", ts.trackedFrameCount);

  glColor3f(1, 0, 0);
  glPushMatrix();
  glTranslatef(200, 100, 0);
  // The one GL state switch of the overlay. The torus is the only object
  // with normals, so it alone is lit (light 0 and the colour material are set
  // up with the canvas's context, so glColor3f gives its red); the 2D items
  // and the cube, which has no normals, draw unlit in their own colours.
  glEnable(GL_LIGHTING);
  glutSolidTorus(15.0, 30.0, 20, 30);
  glDisable(GL_LIGHTING);
  glPopMatrix();

  DrawCube();

  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
}

}  // namespace

void DrawAugmentedOverlay(int, int) {
  const TrackerState& ts = trackerState;
  // The robust lock shows what its pose places (model lines, the segments
  // matched to them, grid circles, the objects) only while it holds, never
  // where the pattern was before it was covered or left the picture.
  const bool robust = CurrentTrackingMode() == TrackingMode::kRobust;
  const LockState lock = CurrentLockStatus().state;
  const bool poseShown = !robust || lock == LockState::kLocked;
  if (poseShown && ts.showLines == 1) DrawLines(ts);
  if (poseShown && ts.showGrid == 1) DrawGrid(ts);
  // Before the first accepted tracking frame the camera matrices hold no
  // camera: nothing is drawn in a pose that does not exist.
  if (ts.poseValid && poseShown) DrawVirtualObjects(ts);
  if (robust) DrawLockIndicator(lock);
  glFlush();
}

void DrawCircle(float radius, float x, float y, float z) {
  glPushMatrix();
  glTranslatef(x, y, z);
  glBegin(GL_LINE_LOOP);
  for (int i = 0; i < 10; ++i) {
    const double theta = i * 6.2831853071794 / 10;
    glVertex2f(static_cast<float>(radius * std::cos(theta)),
               static_cast<float>(radius * std::sin(theta)));
  }
  glEnd();
  glPopMatrix();
}

void DrawTextAt(float x, float y, float z, const char* format, ...) {
  char text[256];  // longer text is cut to 255 characters
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  glRasterPos3f(x, y, z);
  for (const char* c = text; *c != '\0'; ++c) {
    glutBitmapCharacter(GLUT_BITMAP_TIMES_ROMAN_24, static_cast<unsigned char>(*c));
  }
}
