/*
 * Paints a status badge in three layers: dark patch, coloured square, word. With the depth test
 * off, what is drawn later covers what came before, so this order matters. The current colour and
 * raster position are left changed on return.
 */
#include "render/lock_indicator.h"

#include <GL/freeglut.h>
#include <GL/gl.h>

namespace {

struct Colour {
  float r, g, b;
};

Colour StateColour(LockState state) {
  switch (state) {
    case LockState::kLocked:
      return {0.15f, 0.85f, 0.15f};
    case LockState::kLost:
      return {0.9f, 0.1f, 0.1f};
    case LockState::kSearching:
      break;
  }
  return {1.0f, 0.7f, 0.0f};  // amber
}

void FillRect(float x0, float y0, float x1, float y1) {
  glBegin(GL_QUADS);
  glVertex2f(x0, y0);
  glVertex2f(x1, y0);
  glVertex2f(x1, y1);
  glVertex2f(x0, y1);
  glEnd();
}

}  // namespace

void DrawLockIndicator(LockState state) {
  // Drawn over the virtual objects, whatever their depth.
  const GLboolean depthTest = glIsEnabled(GL_DEPTH_TEST);
  glDisable(GL_DEPTH_TEST);

  constexpr float left = kLockIndicatorLeft, bottom = kLockIndicatorBottom;
  glColor3f(0.08f, 0.08f, 0.08f);
  FillRect(left, bottom, left + kLockIndicatorWidth, bottom + kLockIndicatorHeight);

  const Colour colour = StateColour(state);
  glColor3f(colour.r, colour.g, colour.b);
  // The square spans 5 to 13 both ways, 3 pixels inside the patch's lower and upper edges.
  constexpr float half = 4;
  FillRect(kLockSquareCentreX - half, kLockSquareCentreY - half, kLockSquareCentreX + half,
           kLockSquareCentreY + half);

  // The raster colour is taken when the position is set.
  glColor3f(0.9f, 0.9f, 0.9f);
  glRasterPos2f(kLockSquareCentreX + half + 4, bottom + 3);
  // Each glyph advances the raster position by its own width, so the letters follow one another.
  for (const char* c = LockStateName(state); *c != '\0'; ++c) {
    glutBitmapCharacter(GLUT_BITMAP_HELVETICA_10, static_cast<unsigned char>(*c));
  }

  if (depthTest) glEnable(GL_DEPTH_TEST);
}
