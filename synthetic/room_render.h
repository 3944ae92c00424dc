// A room of flat textured rectangles seen through a pinhole camera with
// radial lens distortion, supersampled, the nearest surface winning. One
// surface may hold a changing picture (the monitor's counter): its samples
// are kept apart, so a still camera casts its rays once (RoomHitMap) and each
// frame only looks up the changing texels; a moving camera casts again.
#pragma once

#include <cstdint>
#include <vector>

// A surface's light at (u, v) in [0, 1]²: linear RGB in `rgb`, or, where the
// picture changes over time, true with the changing picture's `cell` (which
// of up to four pictures), its `texel` and the light's `scale` there.
using RoomTextureFn = bool (*)(const void* context, double u, double v, float rgb[3], int* cell,
                               int* texel, float* scale);

// The rectangle origin + u·uAxis + v·vAxis, u and v in [0, 1] (metres).
struct TexturedQuad {
  double origin[3] = {};
  double uAxis[3] = {};
  double vAxis[3] = {};
  RoomTextureFn texture = nullptr;
  const void* context = nullptr;
};

struct RoomScene {
  std::vector<TexturedQuad> quads;
};

// The camera: x right, y down (rows top first), z forward. `rotation`'s rows
// are the camera's axes in room coordinates.
struct RoomCamera {
  int width = 320, height = 240;
  double focalPx = 300;
  double k1 = 0, k2 = 0;  // distorted = undistorted·(1 + k1·r² + k2·r⁴)
  double position[3] = {};
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

// Where a room point lands in the picture (pixel centres at .5); false
// behind the camera.
bool ProjectRoomPoint(const RoomCamera& camera, const double point[3], double* x, double* y);

class RoomHitMap {
 public:
  static constexpr int kCells = 4;
  // Casts supersampling² rays per pixel.
  void Build(const RoomScene& scene, const RoomCamera& camera, int supersampling);
  int Width() const { return width_; }
  int Height() const { return height_; }
  // The unchanging light per pixel, linear RGB, top row first.
  const std::vector<float>& StaticLight() const { return static_; }
  // The pixels that see the changing picture, in order.
  const std::vector<int32_t>& ChangingPixels() const { return changingPixels_; }
  // The changing light of each of ChangingPixels() (grey, same index) while
  // cell c shows the picture cells[c] (texels as the texture numbers them).
  void RenderChanging(const float* const cells[kCells], float* light) const;

 private:
  struct Sample {
    int32_t slot;  // index into changingPixels_
    int32_t cell;
    int32_t texel;
    float weight;
  };
  int width_ = 0, height_ = 0;
  std::vector<float> static_;
  std::vector<int32_t> changingPixels_;
  std::vector<Sample> samples_;
};
