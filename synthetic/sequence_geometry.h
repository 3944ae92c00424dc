// What the rendered tracking sequences are built from: the extent a camera
// frames, the camera's view of it, flat shapes on the desk, and random
// numbers that are the same on every platform.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "geometry/primitives.h"
#include "synthetic/synthetic_camera.h"

// A bounding box on the plane: the pattern's, or a look-alike's.
struct Extent {
  float minX = 0, minY = 0, maxX = 200, maxY = 150;
  float Width() const { return maxX - minX; }
  float Height() const { return maxY - minY; }
  float CentreX() const { return 0.5f * (minX + maxX); }
  float CentreY() const { return 0.5f * (minY + maxY); }
};

// The lines' bounding box; never empty.
Extent ExtentOf(const std::vector<LineSegment>& lines);

// How the camera sees the extent in a kSequenceWidth-wide picture:
// `widthFraction` of the picture wide when seen face-on, the optical axis
// `tilt` away from the plane's normal, leaning towards `tiltDirection` on the
// plane, turned by `roll` about the optical axis, and the extent moved by
// (shiftX, shiftY) pixels in the picture.
struct View {
  double widthFraction = 0.6;
  double tilt = 0, tiltDirection = 0, roll = 0;  // radians
  double shiftX = 0, shiftY = 0;                 // pixels
  float focal = 400.0f;                          // pixels
};

CameraPose ViewPose(const Extent& e, const View& v);

double Wave(double t, double period, double phase = 0.0);

// Uniform in [lo, hi) from raw mt19937 output.
double Uniform(std::mt19937& engine, double lo, double hi);

// A stroke with round caps between two desk points.
DeskItem Stroke(float x1, float y1, float x2, float y2, float width, uint8_t level);

// A rectangle of half-sizes (hw, hh) around (cx, cy), turned by `angle`;
// its first edge is the one along the turned X axis.
DeskItem Rectangle(float cx, float cy, float hw, float hh, double angle, uint8_t level);
