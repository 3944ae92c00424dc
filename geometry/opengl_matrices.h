// The calibrated camera as OpenGL matrices, column-major as glLoadMatrixf
// takes them (row i, column j at index 4 j + i).
//
// Object coordinates are (X, Y, Z) = (xw, yw, -zw): the model plane is Z = 0
// and, when r9 > 0, objects at Z > 0 stand out of it towards the camera. Eye
// coordinates are (xc, yc, -zc), looking down -z. With a viewport of the frame
// size w x h, a point with zNear < zc < zFar lands at window position
// (w / 2 + f xc / zc, h / 2 + f yc / zc) from the lower left corner, the pixel
// the camera model gives it (the frame is drawn bottom row first).
#pragma once

// Symmetric perspective frustum (as glFrustum) whose 2 / width and 2 / height
// scaling reproduces the focal length in pixels. No guard: focal 0 gives
// infinite bounds.
void BuildProjectionMatrix(float focal, float zNear, float zFar, int width, int height,
                           float* out16);

// S [R | T] S with S = diag(1, 1, -1, 1): R row-major (r1..r9), T = (Tx, Ty, Tz).
void BuildModelviewMatrix(const float* translation, const float* rotation, float* out16);
