// A synthetic pinhole camera that renders a printed line pattern. It stands in
// for a real camera in the demo, the tools, the tests and the benchmarks.
//
// Camera model (the same one the calibration recovers): a model-plane point
// (X, Y, 0) goes to camera coordinates c = R (X, Y, 0) + T and to the picture
// at x = f c.x / c.z + width / 2, y = f c.y / c.z + height / 2, where the
// halves are integer divisions. Pixel (x, y) sits at the float position
// (x, y); row y of the frame is row y of the buffer, bottom row first, as the
// capture path delivers frames. Frames are packed RGB, 3 bytes per pixel.
//
// A lens with radial distortion (k1, k2 not both 0) moves the point first:
// the normalised (c.x / c.z, c.y / c.z) becomes (c.x / c.z, c.y / c.z)
// (1 + k1 r^2 + k2 r^4), r^2 its squared length, before the focal length and
// the picture centre apply (OpenCV's model; k1 < 0 is barrel distortion).
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "geometry/primitives.h"
#include "synthetic/counter_screen.h"

struct CameraPose {
  float focal = 400.0f;                             // pixels
  float rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // world-to-camera, row-major
  float translation[3] = {0, 0, 400};               // world-to-camera
  float k1 = 0.0f, k2 = 0.0f;                       // radial distortion; 0: a pinhole
};

// One piece of background clutter, in picture coordinates: a dark stroke from
// (x1, y1) to (x2, y2) of the given width, or, when `filled`, the axis-aligned
// rectangle spanned by the two points.
struct ClutterItem {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  float width = 2.0f;
  uint8_t level = 40;
  bool filled = false;
};

// A point on the desk plane (the model plane), model units.
struct DeskPoint {
  float x = 0, y = 0;
};

// A flat thing lying on the desk plane, so the camera sees it in perspective
// like the pattern: a stroke between two points with round caps (a pen line,
// a ruler's edge, a cable, a table edge), or a convex polygon (a sheet of
// paper when light, an object when dark).
enum class DeskShape { kStroke, kPolygon };

struct DeskItem {
  DeskShape shape = DeskShape::kStroke;
  // kStroke: the two ends; kPolygon: the corners, in order (either turn).
  std::vector<DeskPoint> points;
  float width = 2.0f;  // stroke width, model units
  uint8_t level = 40;
  // Ruled paper: thin lines across a polygon, parallel to its first edge
  // (points[0] to points[1]), the first one `ruleSpacing` from that edge and
  // the others `ruleSpacing` apart. 0 = no ruling.
  float ruleSpacing = 0.0f;
  float ruleWidth = 0.6f;
  uint8_t ruleLevel = 150;
};

// What the camera looks at and how the picture is degraded.
struct SyntheticScene {
  std::vector<LineSegment> lines;  // the pattern, model-plane coordinates
  float lineWidth = 1.5f;          // stroke width of every line, model units
  // The paper the pattern is printed on, model-plane coordinates. Outside it
  // the camera sees the background (and the clutter, which the paper covers).
  float paperMinX = -40, paperMinY = -40, paperMaxX = 240, paperMaxY = 190;
  uint8_t inkLevel = 25;     // grey level of the printed lines
  uint8_t paperLevel = 235;  // grey level of the paper
  uint8_t backgroundLevel = 150;
  std::vector<ClutterItem> clutter;
  int supersampling = 4;    // samples per pixel along each axis (anti-aliasing)
  float blurSigma = 0.0f;   // Gaussian blur of the rendered picture, pixels; 0 = none
  float noiseSigma = 0.0f;  // additive Gaussian noise, grey levels; 0 = none
  uint32_t noiseSeed = 1;   // the same seed and frame index give the same noise
  // Illumination gradient: every pixel is scaled by
  // 1 + gradientX (x - width/2) / width + gradientY (y - height/2) / height.
  float gradientX = 0.0f, gradientY = 0.0f;
  // Things on the desk, bottom first, drawn over the background clutter and
  // under the pattern's paper: other sheets, rulers, cables, objects.
  std::vector<DeskItem> deskItems;
  // Marks on the pattern's paper, bottom first, drawn over the paper and its
  // printed lines: pen strokes, scribbles.
  std::vector<DeskItem> paperMarks;
  // Shapes in picture coordinates in front of everything, bottom first: a
  // hand, a pen held over the pattern.
  std::vector<ClutterItem> occluders;
  // A screen showing the counter, lying on the desk over everything but the
  // occluders. None by default.
  std::optional<CounterScreen> counterScreen;
};

// Renders the scene as seen with `pose` into `rgb` (width x height x 3 bytes).
// `frameIndex` varies the noise from frame to frame.
void RenderSyntheticFrame(const SyntheticScene& scene, const CameraPose& pose, int width,
                          int height, uint8_t* rgb, uint32_t frameIndex = 0);

// Motion blur: the shutter stays open while the camera moves through
// `poses` (sub-frame poses in time order). The picture is the mean of the
// sharp renders, then blurred, lit and made noisy once, as
// RenderSyntheticFrame does; a single pose gives RenderSyntheticFrame's frame.
void RenderMotionBlurredFrame(const SyntheticScene& scene, const std::vector<CameraPose>& poses,
                              int width, int height, uint8_t* rgb, uint32_t frameIndex = 0);

// Where the model-plane point (X, Y) lands in the picture (float pixel
// position, bottom row first). Returns false behind the camera.
bool ProjectModelPoint(const CameraPose& pose, int width, int height, float X, float Y, float* x,
                       float* y);

// `count` random clutter strokes and rectangles spread over the picture, from a seed.
std::vector<ClutterItem> MakeClutter(int count, int width, int height, uint32_t seed);

// A decoy for a line model: a regular full grid with as many horizontal and
// as many vertical lines as the model has, spread evenly over the model's
// extent, every line running across the whole sheet from edge to edge.
std::vector<LineSegment> DecoyGridLines(const std::vector<LineSegment>& model, float sheetMinX,
                                        float sheetMinY, float sheetMaxX, float sheetMaxY);

// Pose from a camera centre and a point looked at on the model plane, with
// the camera's x axis kept as close as possible to the model's X axis.
CameraPose LookAtPose(float focal, const float eye[3], const float target[3]);

// A smooth, periodic camera path around the pattern that keeps it in view.
struct CameraPath {
  float focal = 400.0f;
  float centerX = 100.0f, centerY = 75.0f;  // model point the camera looks at
  float distance = 380.0f;                  // model units from the camera to that point
  float swingX = 40.0f, swingY = 30.0f;     // amplitude of the camera centre's sideways motion
  float periodSeconds = 12.0f;
};

CameraPose CameraPathPose(const CameraPath& path, double seconds);
