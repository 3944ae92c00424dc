#include "geometry/opengl_matrices.h"

void BuildProjectionMatrix(float focal, float zNear, float zFar, int width, int height,
                           float* out16) {
  // Frustum half-extents at the near plane, so that one pixel at focal
  // distance spans one pixel of the viewport.
  const float right = (static_cast<float>(width) * zNear / 2.0f) / focal;
  const float left = -right;
  const float top = (static_cast<float>(height) * zNear / 2.0f) / focal;
  const float bottom = -top;

  for (int i = 0; i < 16; ++i)
    out16[i] = 0.0f;
  out16[0] = 2.0f * zNear / (right - left);
  out16[5] = 2.0f * zNear / (top - bottom);
  out16[8] = (right + left) / (right - left);
  out16[9] = (top + bottom) / (top - bottom);
  out16[10] = -(zFar + zNear) / (zFar - zNear);
  out16[11] = -1.0f;
  out16[14] = -2.0f * zFar * zNear / (zFar - zNear);
}

void BuildModelviewMatrix(const float* translation, const float* rotation, float* out16) {
  const float* r = rotation;
  const float* t = translation;
  // Column by column. The outer sign flips turn object Z into world -zw and
  // camera zc into eye -ze.
  out16[0] = r[0];
  out16[1] = r[3];
  out16[2] = -r[6];
  out16[3] = 0.0f;
  out16[4] = r[1];
  out16[5] = r[4];
  out16[6] = -r[7];
  out16[7] = 0.0f;
  out16[8] = -r[2];
  out16[9] = -r[5];
  out16[10] = r[8];
  out16[11] = 0.0f;
  out16[12] = t[0];
  out16[13] = t[1];
  out16[14] = -t[2];
  out16[15] = 1.0f;
}
