/*
 * Casts rays from a pinhole camera with radial distortion at textured rectangles and splits the
 * hits in two: steady light is summed into a picture, while hits on a changing texture are kept as
 * weighted texel references. Build does the ray work and replaces what an earlier call left.
 * RenderChanging then just looks the references up in the pictures it is handed, so it can run
 * many times after one Build. ProjectRoomPoint goes the other way, from room to picture, with the
 * distortion formula that Undistort inverts.
 */
#include "synthetic/room_render.h"

#include <cmath>

namespace {

struct Vec {
  double x, y, z;
};
Vec V(const double a[3]) {
  return {a[0], a[1], a[2]};
}
Vec operator-(Vec a, Vec b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec operator*(double s, Vec a) {
  return {s * a.x, s * a.y, s * a.z};
}
double Dot(Vec a, Vec b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
Vec Cross(Vec a, Vec b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A quad ready for rays from one eye: a ray's hit is at t = along / (n·ray),
// with u = eyeU + t·(ray·du) and v = eyeV + t·(ray·dv).
struct PreparedQuad {
  Vec normal, du, dv;
  double along, eyeU, eyeV;
  const TexturedQuad* quad;
};

// The undistorted ray direction through a distorted image point.
void Undistort(const RoomCamera& camera, double xd, double yd, double* xu, double* yu) {
  // The distorted point is divided by the factor at the latest guess until the guess settles. With
  // k1 = 0.1, k2 = 0 and a point at (0.5, 0), x runs 0.5, 0.4878, 0.4884. Without distortion the
  // loop is skipped.
  double x = xd, y = yd;
  for (int i = 0; i < 30 && (camera.k1 != 0 || camera.k2 != 0); ++i) {
    const double r2 = x * x + y * y;
    const double factor = 1 + camera.k1 * r2 + camera.k2 * r2 * r2;
    if (!(factor > 0.05)) break;  // beyond the lens's usable field
    const double nx = xd / factor, ny = yd / factor;
    const bool settled = std::fabs(nx - x) + std::fabs(ny - y) < 1e-12;
    x = nx;
    y = ny;
    if (settled) break;
  }
  *xu = x;
  *yu = y;
}

}  // namespace

bool ProjectRoomPoint(const RoomCamera& camera, const double point[3], double* x, double* y) {
  const Vec d = V(point) - V(camera.position);
  const double* r = camera.rotation;
  const double cx = r[0] * d.x + r[1] * d.y + r[2] * d.z;
  const double cy = r[3] * d.x + r[4] * d.y + r[5] * d.z;
  const double cz = r[6] * d.x + r[7] * d.y + r[8] * d.z;
  // Negated so that a NaN depth is refused too. On false, x and y are left unset.
  if (!(cz > 1e-9)) return false;
  const double xu = cx / cz, yu = cy / cz;
  const double r2 = xu * xu + yu * yu;
  const double factor = 1 + camera.k1 * r2 + camera.k2 * r2 * r2;
  *x = camera.width / 2.0 + camera.focalPx * xu * factor;
  *y = camera.height / 2.0 + camera.focalPx * yu * factor;
  return true;
}

void RoomHitMap::Build(const RoomScene& scene, const RoomCamera& camera, int supersampling) {
  width_ = camera.width;
  height_ = camera.height;
  const int s = supersampling < 1 ? 1 : supersampling;
  const size_t pixels = static_cast<size_t>(width_) * height_;
  static_.assign(pixels * 3, 0.0f);
  changingPixels_.clear();
  samples_.clear();

  std::vector<PreparedQuad> quads;
  quads.reserve(scene.quads.size());
  for (const TexturedQuad& quad : scene.quads) {
    const Vec u = V(quad.uAxis), v = V(quad.vAxis);
    const Vec n = Cross(u, v);
    // After scaling, u·du = 1 and v·du = 0, and the reverse for dv, so (u, v) come out right even
    // for skewed axes. For u = (2, 0, 0) and v = (0, 1, 0), du is (0.5, 0, 0).
    const Vec a = Cross(v, n), b = Cross(n, u);
    const double au = Dot(u, a), bv = Dot(v, b);
    if (std::fabs(au) < 1e-18 || std::fabs(bv) < 1e-18) continue;  // degenerate
    const Vec du = (1 / au) * a, dv = (1 / bv) * b;
    const Vec fromOrigin = V(camera.position) - V(quad.origin);
    quads.push_back(
        {n, du, dv, -Dot(n, fromOrigin), Dot(fromOrigin, du), Dot(fromOrigin, dv), &quad});
  }

  const double* r = camera.rotation;
  const float weight = 1.0f / static_cast<float>(s * s);
  for (int y = 0; y < height_; ++y) {
    for (int x = 0; x < width_; ++x) {
      const int pixel = y * width_ + x;
      float* out = &static_[static_cast<size_t>(pixel) * 3];
      // Stays -1 until a sample meets the changing picture, so a pixel is listed at most once.
      int32_t slot = -1;
      for (int sy = 0; sy < s; ++sy) {
        for (int sx = 0; sx < s; ++sx) {
          const double px = x + (sx + 0.5) / s, py = y + (sy + 0.5) / s;
          double xu, yu;
          Undistort(camera, (px - width_ / 2.0) / camera.focalPx,
                    (py - height_ / 2.0) / camera.focalPx, &xu, &yu);
          // Camera ray (xu, yu, 1) in room coordinates: the rotation's transpose.
          const Vec ray{r[0] * xu + r[3] * yu + r[6], r[1] * xu + r[4] * yu + r[7],
                        r[2] * xu + r[5] * yu + r[8]};
          const PreparedQuad* best = nullptr;
          double bestT = 0, bestU = 0, bestV = 0;
          for (const PreparedQuad& q : quads) {
            const double denominator = Dot(q.normal, ray);
            // A ray parallel to the rectangle would divide by almost zero.
            if (std::fabs(denominator) < 1e-15) continue;
            const double t = q.along / denominator;
            // The ray has depth 1 along the optical axis, so t is a depth that can be compared
            // between quads. At equal depth the earlier quad stays.
            if (!(t > 1e-6) || (best && t >= bestT)) continue;
            const double u = q.eyeU + t * Dot(ray, q.du);
            if (u < 0 || u > 1) continue;
            const double v = q.eyeV + t * Dot(ray, q.dv);
            if (v < 0 || v > 1) continue;
            best = &q;
            bestT = t;
            bestU = u;
            bestV = v;
          }
          if (!best) continue;  // nothing there: dark
          float rgb[3] = {0, 0, 0};
          int cell = 0, texel = 0;
          float scale = 1;
          if (best->quad->texture(best->quad->context, bestU, bestV, rgb, &cell, &texel, &scale)) {
            if (slot < 0) {
              slot = static_cast<int32_t>(changingPixels_.size());
              changingPixels_.push_back(pixel);
            }
            samples_.push_back({slot, cell, texel, scale * weight});
          } else {
            for (int c = 0; c < 3; ++c)
              out[c] += rgb[c] * weight;
          }
        }
      }
    }
  }
}

void RoomHitMap::RenderChanging(const float* const cells[kCells], float* light) const {
  // Several samples may add into one slot, so the slots start from zero; `light` needs room for
  // ChangingPixels().size() floats.
  for (size_t i = 0; i < changingPixels_.size(); ++i)
    light[i] = 0;
  for (const Sample& sample : samples_)
    light[sample.slot] += sample.weight * cells[sample.cell][sample.texel];
}
