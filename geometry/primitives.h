// Plain records shared by the tracker, the geometry and the overlay.
#pragma once

#include <cstdint>

// A straight segment in picture or model-plane coordinates. `tracked` is the
// tracker's tag word: 1 = refitted by the last tracking pass, 0 = lost in it.
// Detection, model lines and projected model lines leave it unset.
struct LineSegment {
  float x1 = 0.0f;
  float y1 = 0.0f;
  float x2 = 0.0f;
  float y2 = 0.0f;
  int32_t tracked = 0;
};

// A point; `flag` is set to 1 by the calibration grid builder and read by nothing.
struct Point2D {
  float x = 0.0f;
  float y = 0.0f;
  int32_t flag = 0;
};

// Plane-to-image homography, row-major: (X, Y) maps to
// ((h0 X + h1 Y + h2) / w, (h3 X + h4 Y + h5) / w), w = h6 X + h7 Y + h8.
struct Homography {
  float h[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
};

// Capacity of every segment and corner array of the pipeline.
constexpr int kMaxSegments = 500;
constexpr int kMaxCorners = 500;
