// The augmented view drawn over the left camera picture: the 2D diagnostics
// (model lines, matched segments, calibration grid) and, in the calibrated
// camera's pose, the tracked-frame counter, a red torus and a coloured cube
// standing on the model plane.
#pragma once

// Draws the overlay into the current GL context. On entry the projection is
// the canvas's pixel projection (origin lower left), the modelview the
// identity and the matrix mode GL_PROJECTION; all three are so on return.
// width and height (the frame size) are not used.
void DrawAugmentedOverlay(int width, int height);

// A 10-vertex line loop of the given radius around (x, y, z), parallel to the
// x-y plane of the current coordinates; acts on the current matrix stack.
void DrawCircle(float radius, float x, float y, float z);

// printf-style text (at most 255 characters) in the 24-point Times bitmap
// font, starting at the raster position (x, y, z). No text when that point is
// outside the view volume.
void DrawTextAt(float x, float y, float z, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
