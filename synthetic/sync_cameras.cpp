/*
 * Renders what a camera filming an on-screen counter would record, with the truth about each
 * frame. SyncRoom turns a layout into textured rectangles; SyncCamera looks at the counter strip,
 * and Next picks a frame's start, gathers linear light over the exposure (Expose, ExposeStill),
 * turns it into bytes (Develop) and works out where the strip lies and which numbers it showed.
 * The hit map is rebuilt when the camera's turn or the supersampling changes. Frames come out in
 * time order, since Next advances the frame counters, the noise and the random events.
 */
#include "synthetic/sync_cameras.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kDegree = M_PI / 180;
constexpr double kMetresPerInch = 0.0254;
// The time a bump takes to swing out, and again to swing back.
constexpr double kBumpTurnMs = 300;

void Normalise(double v[3]) {
  const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  for (int i = 0; i < 3; ++i)
    v[i] /= length;
}

void Cross(const double a[3], const double b[3], double out[3]) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

// A Gaussian blur of an RGB float picture, edges clamped: along each row
// through a padded copy of it, then down the columns a whole row at a time.
void Blur(const float* from, float* across, float* to, int width, int height,
          const std::vector<float>& kernel, std::vector<float>* padded) {
  // The kernel's length is odd, 2 · radius + 1, so its middle weight sits at index radius.
  const int radius = static_cast<int>(kernel.size()) / 2;
  const size_t rowValues = static_cast<size_t>(width) * 3;
  padded->resize(rowValues + 6 * radius);
  float* pad = padded->data();
  for (int y = 0; y < height; ++y) {
    const float* row = &from[y * rowValues];
    for (int k = 0; k < radius; ++k) {
      for (int c = 0; c < 3; ++c) {
        pad[k * 3 + c] = row[c];
        pad[(radius + width + k) * 3 + c] = row[rowValues - 3 + c];
      }
    }
    std::copy(row, row + rowValues, pad + 3 * radius);
    float* out = &across[y * rowValues];
    for (size_t i = 0; i < rowValues; ++i) {
      float sum = 0;
      // The padding starts radius pixels before the row and steps by three keep to one colour
      // channel. With radius 2, value 0 reads pad[0], pad[3] up to pad[12], and pad[6] is row[0]
      // itself.
      for (size_t k = 0; k < kernel.size(); ++k)
        sum += kernel[k] * pad[i + 3 * k];
      out[i] = sum;
    }
  }
  for (int y = 0; y < height; ++y) {
    float* out = &to[y * rowValues];
    std::fill(out, out + rowValues, 0.0f);
    for (int k = -radius; k <= radius; ++k) {
      // Clamping repeats the edge row: with radius 2, output row 0 takes input row 0 three times.
      const float* in = &across[std::clamp(y + k, 0, height - 1) * rowValues];
      const float w = kernel[k + radius];
      for (size_t i = 0; i < rowValues; ++i)
        out[i] += w * in[i];
    }
  }
}

// Standard normal numbers by table: the sensor needs hundreds of thousands
// a frame, and the inverse of the normal distribution at 2^16 evenly spaced
// probabilities is as good as any for noise.
class NormalTable {
 public:
  NormalTable() {
    for (int i = 0; i < kSize; ++i) {
      // The half step keeps p strictly between 0 and 1, where the inverse is finite. The first
      // entry, at p of about 0.0000076, is near -4.3, which bounds the noise at that many
      // deviations.
      const double p = (i + 0.5) / kSize;
      values_[i] = static_cast<float>(InverseNormal(p));
    }
  }
  // The mask keeps the low 16 bits, which works because kSize is a power of two.
  float operator()(uint64_t bits) const { return values_[bits & (kSize - 1)]; }

 private:
  static constexpr int kSize = 1 << 16;
  // Acklam's rational approximation (relative error below 1.2e-9).
  static double InverseNormal(double p) {
    static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                               -2.759285104469687e+02, 1.383577518672690e+02,
                               -3.066479806614716e+01, 2.506628277459239e+00};
    static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                               -1.556989798598866e+02, 6.680131188771972e+01,
                               -1.328068155288572e+01};
    static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                               -2.400758277161838e+00, -2.549732539343734e+00,
                               4.374664141464968e+00,  2.938163982698783e+00};
    static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                               3.754408661907416e+00};
    const double tail = 0.02425;
    // The central formula does not hold far out, so both tails use one in sqrt(-2 ln p). The upper
    // tail is the lower one mirrored, with its sign turned.
    if (p < tail || p > 1 - tail) {
      const double q = std::sqrt(-2 * std::log(p < tail ? p : 1 - p));
      const double x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
                       ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
      return p < tail ? x : -x;
    }
    const double q = p - 0.5, r = q * q;
    return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
           (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  float values_[kSize];
};

const NormalTable& Normals() {
  // Filled on first use and shared from then on; the language makes sure that happens once, even
  // with several threads.
  static const NormalTable table;
  return table;
}

}  // namespace

// ---------------------------------------------------------------------------
// The room.

SyncRoom::SyncRoom(const RoomLayout& layout, const CounterDesktopSetup& desktop,
                   const CounterTiming& timing)
    : layout_(layout), desktop_(desktop), clock_(timing) {
  // Pixels are taken as square, so the diagonal is shared out in proportion to the pixel counts. A
  // 24 inch screen (0.6096 m) of 1920 by 1080 becomes about 0.531 by 0.299 m.
  const double diagonal = layout_.screenDiagonalInch * kMetresPerInch;
  const double w = desktop_.Setup().width, h = desktop_.Setup().height;
  screenWidthM_ = diagonal * w / std::hypot(w, h);
  screenHeightM_ = diagonal * h / std::hypot(w, h);
  const double sw = screenWidthM_, sh = screenHeightM_;
  scene_.quads.reserve(16);
  {
    TexturedQuad screen;
    // The room's origin is the middle of the screen, with x to the right, y up and z towards the
    // viewer. v therefore runs up the screen, against the desktop's rows.
    const double origin[3] = {-sw / 2, -sh / 2, 0}, u[3] = {sw, 0, 0}, v[3] = {0, sh, 0};
    std::copy(origin, origin + 3, screen.origin);
    std::copy(u, u + 3, screen.uAxis);
    std::copy(v, v + 3, screen.vAxis);
    screen.texture = ScreenTexture;
    // The quad keeps this room's address, so the room must stay at one place in memory while its
    // scene is in use.
    screen.context = this;
    scene_.quads.push_back(screen);
  }
  // Without furniture the screen hangs alone in the dark.
  if (!layout_.furniture) return;
  const float L = static_cast<float>(layout_.roomLight);
  auto paint = [&](float r, float g, float b, int pattern) {
    // Paints are allocated one by one because the quads hold pointers to them, which have to stay
    // valid while paints_ grows.
    paints_.push_back(std::make_unique<Paint>(Paint{{r, g, b}, pattern, L}));
    return paints_.back().get();
  };
  // The desk top lies 16 cm below the screen's lower edge, and the furniture heights are measured
  // from it.
  const double deskY = -sh / 2 - 0.16;
  // Bezel just behind the screen, stand, desk, wall.
  {
    const double b = 0.018;
    // In the screen's own plane, rounding and quad order would decide which one a ray sees; 4 mm
    // back, the bezel shows just round the edges. The extra 0.01 makes the lower edge 28 mm
    // against 18 mm elsewhere.
    const double o[3] = {-sw / 2 - b, -sh / 2 - b - 0.01, -0.004}, u[3] = {sw + 2 * b, 0, 0},
                 v[3] = {0, sh + 2 * b + 0.01, 0};
    AddQuad(o, u, v, paint(0.035f, 0.035f, 0.04f, 0));
  }
  {
    // The height -deskY - sh / 2 comes to 0.16 m, from the desk up to the screen's lower edge.
    const double o[3] = {-0.04, deskY, -0.06}, u[3] = {0.08, 0, 0}, v[3] = {0, -deskY - sh / 2, 0};
    AddQuad(o, u, v, paint(0.05f, 0.05f, 0.055f, 0));
    // The foot is raised 1 mm so that it, not the desk, is the nearest surface from above.
    const double o2[3] = {-0.12, deskY + 0.001, -0.2}, u2[3] = {0.24, 0, 0}, v2[3] = {0, 0, 0.2};
    AddQuad(o2, u2, v2, paint(0.06f, 0.06f, 0.065f, 0));
  }
  {
    const double o[3] = {-2, deskY, -0.45}, u[3] = {4, 0, 0}, v[3] = {0, 0, 2.0};
    AddQuad(o, u, v, paint(0.32f, 0.2f, 0.11f, 1));
  }
  {
    const double o[3] = {-4, deskY - 1.2, -0.45}, u[3] = {8, 0, 0}, v[3] = {0, 4, 0};
    AddQuad(o, u, v, paint(0.75f, 0.72f, 0.66f, 3));
    // The side walls and the floor, for a camera turned far away.
    const Paint* side = paint(0.6f, 0.6f, 0.58f, 3);
    for (const double x : {-4.0, 4.0}) {
      const double os[3] = {x, deskY - 1.2, -0.45}, us[3] = {0, 0, 5}, vs[3] = {0, 4, 0};
      AddQuad(os, us, vs, side);
    }
    // The walls reach 0.45 m below the floor, so no gap opens where they meet.
    const double of[3] = {-4, deskY - 0.75, -0.45}, uf[3] = {8, 0, 0}, vf[3] = {0, 0, 5};
    AddQuad(of, uf, vf, paint(0.2f, 0.18f, 0.16f, 0));
  }
  // Things on the desk: papers, a book, a mug, a box, a note on the bezel.
  {
    // Raised 2 mm above the desk for the same reason as the stand's foot. The slanted axes turn
    // the sheet a little.
    const double o[3] = {0.1 + sw / 4, deskY + 0.002, 0.15}, u[3] = {0.21, 0, 0.02},
                 v[3] = {-0.03, 0, 0.297};
    AddQuad(o, u, v, paint(0.85f, 0.85f, 0.82f, 2));
  }
  {
    const double o[3] = {-sw / 2 - 0.05, deskY, 0.12}, u[3] = {0.15, 0, 0.03}, v[3] = {0, 0.22, 0};
    AddQuad(o, u, v, paint(0.55f, 0.1f, 0.08f, 0));
  }
  {
    const double o[3] = {sw / 2 - 0.1, deskY, 0.3}, u[3] = {0.08, 0, 0}, v[3] = {0, 0.1, 0};
    AddQuad(o, u, v, paint(0.8f, 0.8f, 0.78f, 0));
  }
  {
    const double o[3] = {-sw / 2 + 0.02, deskY, 0.45}, u[3] = {0.2, 0, -0.05}, v[3] = {0, 0.06, 0};
    AddQuad(o, u, v, paint(0.1f, 0.25f, 0.45f, 2));
  }
  {
    // The note sits 2 mm in front of the screen and hides 3 by 2 cm of its top right corner.
    const double o[3] = {sw / 2 - 0.03, sh / 2 - 0.02, 0.002}, u[3] = {0.05, 0, 0},
                 v[3] = {0, 0.05, 0};
    AddQuad(o, u, v, paint(0.9f, 0.85f, 0.3f, 2));
  }
}

void SyncRoom::AddQuad(const double origin[3], const double uAxis[3], const double vAxis[3],
                       const Paint* paint) {
  TexturedQuad quad;
  std::copy(origin, origin + 3, quad.origin);
  std::copy(uAxis, uAxis + 3, quad.uAxis);
  std::copy(vAxis, vAxis + 3, quad.vAxis);
  quad.texture = PaintTexture;
  quad.context = paint;
  scene_.quads.push_back(quad);
}

// Asks the desktop what lies under the hit. True means a changing digit, for which RoomHitMap
// applies `scale`; false means a steady colour, which has to be dimmed here because the hit map
// ignores `scale` for it.
bool SyncRoom::ScreenTexture(const void* context, double u, double v, float rgb[3], int* cell,
                             int* texel, float* scale) {
  const SyncRoom& room = *static_cast<const SyncRoom*>(context);
  const CounterDesktopSetup& d = room.desktop_.Setup();
  // u = 1 would land one past the last pixel, hence the limit. v is turned over because desktop
  // rows count from the top: at height 1080, v = 0.75 gives row 270.
  const double sx = std::min(u * d.width, d.width - 1e-6);
  const double sy = std::min((1 - v) * d.height, d.height - 1e-6);
  // Light falls off in a straight line from left to right; a gradient of 0.2 leaves 80% at the
  // right edge.
  const float falloff = static_cast<float>(1 - room.layout_.screenGradient * u);
  *scale = falloff;
  if (room.desktop_.Sample(sx, sy, rgb, cell, texel)) return true;
  for (int c = 0; c < 3; ++c)
    rgb[c] *= falloff;
  return false;
}

bool SyncRoom::PaintTexture(const void* context, double u, double v, float rgb[3], int*, int*,
                            float*) {
  // Paint holds still, so the result is false and cell, texel and scale are left alone.
  const Paint& p = *static_cast<const Paint*>(context);
  float shade = 1;
  switch (p.pattern) {
    case 1:  // wood grain along u
      // The product of sines lies between -1 and 1, which keeps the shade within 0.6 to 1.
      shade = static_cast<float>(0.8 + 0.2 * std::sin(140 * v + 6 * std::sin(9 * u)) *
                                           std::sin(23 * v + 2 * u));
      break;
    case 2:  // paper with lines of print
      // Forty lines to the sheet, dark for the first quarter of each line's height, with a margin
      // of a tenth at both sides.
      shade = (std::fmod(v * 40, 1.0) < 0.25 && u > 0.1 && u < 0.9) ? 0.35f : 1.0f;
      break;
    case 3:  // a wall, lit more near the top
      shade = static_cast<float>(0.6 + 0.4 * v);
      break;
    default:
      break;
  }
  for (int c = 0; c < 3; ++c)
    rgb[c] = p.albedo[c] * shade * p.light;
  return false;
}

// Desktop pixels to room metres. Rows run down and the room's y runs up, so desktop point (0, 0)
// becomes (-width / 2, height / 2, 0).
void SyncRoom::ScreenPoint(double sx, double sy, double point[3]) const {
  const CounterDesktopSetup& d = desktop_.Setup();
  point[0] = -screenWidthM_ / 2 + sx / d.width * screenWidthM_;
  point[1] = screenHeightM_ / 2 - sy / d.height * screenHeightM_;
  point[2] = 0;
}

// Keeps the desktop's corner order. CameraAt and Next take corners 0 and 2 as opposite, and
// StripTruth measures the width along 0 to 1 and 3 to 2.
void SyncRoom::StripCorners(double corners[4][3]) const {
  double screen[4][2];
  desktop_.StripCorners(screen);
  for (int i = 0; i < 4; ++i)
    ScreenPoint(screen[i][0], screen[i][1], corners[i]);
}

// Repeats the constructor's arithmetic as a static function, so a camera distance can be worked
// out before a room exists.
double SyncRoom::StripWidthM(const RoomLayout& layout, const CounterDesktopSetup& desktop) {
  const double w = desktop.width, h = desktop.height;
  const double screenWidthM = layout.screenDiagonalInch * kMetresPerInch * w / std::hypot(w, h);
  return kCounterCanvasWidth * screenWidthM / w;
}

// ---------------------------------------------------------------------------
// The camera.

double DistanceForStripWidth(const RoomLayout& layout, const CounterDesktopSetup& desktop,
                             double focalPx, double yawDeg, double widthPx) {
  // A strip W metres wide at distance d, seen at an angle, spans about focalPx · W · cos(yaw) / d
  // pixels, solved here for d. For 0.2 m, focal 600, no yaw and 120 pixels that is 1 m. Pitch,
  // perspective and distortion are left out, so the width StripTruth measures can differ. widthPx
  // must not be zero.
  return focalPx * SyncRoom::StripWidthM(layout, desktop) * std::cos(yawDeg * kDegree) / widthPx;
}

// A steady pan plus an optional bump; a negative bumpAtMs switches the bump off. With bumpAtMs
// 1000, bumpDeg 2 and bumpHoldMs 500, the bump adds 1 degree at 1150 ms, 2 from 1300 to 1800, 1 at
// 1950 and nothing from 2100 on.
double PoseTrack::TurnAt(double ms) const {
  double turn = panDegPerSecond * ms / 1000;
  if (bumpAtMs >= 0 && bumpDeg != 0) {
    const double t = ms - bumpAtMs;
    double f = 0;
    if (t <= 0) {
      f = 0;
    } else if (t < kBumpTurnMs) {
      f = t / kBumpTurnMs;
    } else if (t < kBumpTurnMs + bumpHoldMs) {
      f = 1;
    } else if (t < 2 * kBumpTurnMs + bumpHoldMs) {
      f = 1 - (t - kBumpTurnMs - bumpHoldMs) / kBumpTurnMs;
    }
    turn += bumpDeg * f;
  }
  return turn;
}

// Sensor noise and frame events draw from separate streams, so switching the noise on or off does
// not change which frames are dropped or repeated.
SyncCamera::SyncCamera(const SyncCameraSetup& setup, const SyncRoom& room)
    : setup_(setup),
      room_(room),
      noise_(0x9E3779B97F4A7C15ULL * (setup.seed + 1)),
      events_(setup.seed ^ 0x5DEECE66DULL) {
  // One entry more than there are steps, so that Develop can interpolate right up to full light.
  for (int i = 0; i <= kResponseSteps; ++i) {
    const float x = static_cast<float>(i) / kResponseSteps;
    float y = x;
    if (setup_.response == ResponseCurve::kSrgb) {
      y = LinearToSrgb(x) / 255;
    } else if (setup_.response == ResponseCurve::kSCurve) {
      const float s = LinearToSrgb(x) / 255;
      // Dividing by tanh(1.5), the value at both ends, keeps the curve running from 0 to 1 while
      // the middle tones gain contrast.
      y = 0.5f + 0.5f * std::tanh(3 * (s - 0.5f)) / std::tanh(1.5f);
    }
    response_[i] = y * 255;
  }
  if (setup_.blurPx > 0) {
    // Three deviations to either side: blurPx 1.5 gives radius 5 and 11 weights. With no blur the
    // kernel stays empty, which Develop takes as the sign to skip it.
    const int radius = std::max(1, static_cast<int>(std::ceil(3 * setup_.blurPx)));
    kernel_.resize(2 * radius + 1);
    float sum = 0;
    for (int k = -radius; k <= radius; ++k) {
      kernel_[k + radius] =
          static_cast<float>(std::exp(-0.5 * k * k / (setup_.blurPx * setup_.blurPx)));
      sum += kernel_[k + radius];
    }
    // The weights must sum to 1, or the blur would change the brightness.
    for (float& w : kernel_)
      w /= sum;
  }
}

RoomCamera SyncCamera::CameraAt(double ms) const {
  RoomCamera camera;
  camera.width = setup_.width;
  camera.height = setup_.height;
  camera.focalPx = setup_.focalPx;
  camera.k1 = setup_.k1;
  camera.k2 = setup_.k2;
  const CameraView& view = setup_.path.view;
  double strip[4][3];
  room_.StripCorners(strip);
  // The middle of the strip, from two opposite corners, moved by the aim offsets.
  const double aim[3] = {(strip[0][0] + strip[2][0]) / 2 + view.aimX,
                         (strip[0][1] + strip[2][1]) / 2 + view.aimY, 0};
  const double yaw = view.yawDeg * kDegree, pitch = view.pitchDeg * kDegree;
  // No yaw and no pitch puts the camera straight in front of the screen; positive yaw moves it to
  // the right, positive pitch upwards.
  const double toCamera[3] = {std::sin(yaw) * std::cos(pitch), std::sin(pitch),
                              std::cos(yaw) * std::cos(pitch)};
  // A wanted strip width takes precedence over the plain distance.
  const double distance =
      view.stripWidthPx > 0 ? DistanceForStripWidth(room_.Layout(), room_.Desktop().Setup(),
                                                    setup_.focalPx, view.yawDeg, view.stripWidthPx)
                            : view.distanceM;
  double forward[3], right[3], down[3];
  for (int i = 0; i < 3; ++i) {
    camera.position[i] = aim[i] + distance * toCamera[i];
    forward[i] = -toCamera[i];
  }
  const double up[3] = {0, 1, 0};
  // For a camera facing the screen, forward is (0, 0, -1), which gives right (1, 0, 0) and down
  // (0, -1, 0). Swapping the operands would mirror the picture. The pitch has to stay clear of 90
  // degrees, where right shrinks to almost nothing.
  Cross(forward, up, right);
  Normalise(right);
  Cross(forward, right, down);
  const double roll = view.rollDeg * kDegree, turn = setup_.path.TurnAt(ms) * kDegree;
  double axes[3][3];
  for (int i = 0; i < 3; ++i) {
    axes[0][i] = std::cos(roll) * right[i] + std::sin(roll) * down[i];
    axes[1][i] = -std::sin(roll) * right[i] + std::cos(roll) * down[i];
    axes[2][i] = forward[i];
  }
  // The turn is about the room's vertical, the camera staying where it is.
  for (int a = 0; a < 3; ++a) {
    const double x = axes[a][0], z = axes[a][2];
    // A positive turn swings forward from -z towards -x, so the strip slides to the right in the
    // picture.
    camera.rotation[a * 3 + 0] = std::cos(turn) * x + std::sin(turn) * z;
    camera.rotation[a * 3 + 1] = axes[a][1];
    camera.rotation[a * 3 + 2] = -std::sin(turn) * x + std::cos(turn) * z;
  }
  return camera;
}

void SyncCamera::Prepare(double ms, int supersampling) {
  const double turn = setup_.path.TurnAt(ms);
  // Casting rays is the costly part. The turn is the one thing in CameraAt that depends on time,
  // and a still camera gives exactly the same turn again, so plain equality is enough.
  if (mapBuilt_ && turn == mapTurn_ && supersampling == mapSupersampling_) return;
  hitMap_.Build(room_.Scene(), CameraAt(ms), supersampling);
  mapBuilt_ = true;
  mapTurn_ = turn;
  mapSupersampling_ = supersampling;
}

void SyncCamera::Expose(double startMs, double exposureMs, std::vector<float>* linear) {
  // A camera turning during the exposure smears the picture: the exposure
  // is cut into pieces short enough that each moves the picture by under a
  // pixel, each seen from its own pose.
  const PoseTrack& path = setup_.path;
  const double middle = startMs + exposureMs / 2;
  // The two halves are added up so that a swing out and back within one exposure does not cancel
  // to no motion.
  const double turnDeg = std::fabs(path.TurnAt(middle) - path.TurnAt(startMs)) +
                         std::fabs(path.TurnAt(startMs + exposureMs) - path.TurnAt(middle));
  // Radians times focal length is about the movement in pixels: 0.5 degrees at focal 600 is 5.2
  // pixels, so 6 pieces if kMostPieces allows. No movement rounds to 0 and is raised to 1.
  const int pieces =
      std::clamp(static_cast<int>(std::ceil(turnDeg * kDegree * setup_.focalPx)), 1, kMostPieces);
  if (pieces == 1) {
    ExposeStill(startMs, exposureMs, setup_.supersampling, linear);
    return;
  }
  // The pieces together keep about the rays of one still frame.
  const int supersampling = std::max(
      1,
      static_cast<int>(std::lround(setup_.supersampling / std::sqrt(static_cast<double>(pieces)))));
  // Rays grow with the square of the supersampling, hence the square root above: 4 over 4 pieces
  // becomes 2, and 4 · 2² equals 4².
  const double piece = exposureMs / pieces;
  for (int k = 0; k < pieces; ++k) {
    ExposeStill(startMs + k * piece, piece, supersampling, &piece_);
    if (k == 0) linear->assign(piece_.size(), 0.0f);
    // The steady light is not scaled by exposure length, so the pieces are averaged rather than
    // summed.
    for (size_t i = 0; i < piece_.size(); ++i)
      (*linear)[i] += piece_[i] / pieces;
  }
}

void SyncCamera::ExposeStill(double startMs, double exposureMs, int supersampling,
                             std::vector<float>* linear) {
  // The pose is taken at the middle of the exposure, as Next does for the truth. This has to come
  // before any reading of hitMap_.
  Prepare(startMs + exposureMs / 2, supersampling);
  const std::vector<float>& still = hitMap_.StaticLight();
  linear->assign(still.begin(), still.end());
  const std::vector<int32_t>& pixels = hitMap_.ChangingPixels();
  if (pixels.empty()) return;
  const int height = hitMap_.Height(), width = hitMap_.Width();
  const CounterClock& clock = room_.Clock();
  // One mix for a global shutter, one per row for a rolling one.
  const bool rolling = setup_.readoutMs > 0 && height > 1;
  rowMix_.resize(rolling ? height : 1);
  for (size_t row = 0; row < rowMix_.size(); ++row) {
    // Rows start evenly spread over the readout: with readoutMs 20 and 480 rows, row 240 begins
    // about 10 ms after row 0.
    const double start = startMs + (rolling ? setup_.readoutMs * row / (height - 1) : 0);
    clock.Mix(start, start + exposureMs, &rowMix_[row]);
  }
  // Each number seen anywhere rendered once.
  constexpr int kNumbers = 64;
  int numbers[kNumbers];
  int numberCount = 0;
  for (const NumberMix& mix : rowMix_) {
    for (int i = 0; i < mix.count; ++i) {
      if (std::find(numbers, numbers + numberCount, mix.numbers[i]) == numbers + numberCount &&
          numberCount < kNumbers)
        numbers[numberCount++] = mix.numbers[i];
    }
  }
  const size_t n = pixels.size();
  // The buffer grows but does not shrink, which saves allocations between frames. Number k owns
  // the n floats from n · k.
  if (changing_.size() < n * numberCount) changing_.resize(n * numberCount);
  const CounterDesktop& desktop = room_.Desktop();
  for (int k = 0; k < numberCount; ++k) {
    const float* cells[RoomHitMap::kCells];
    for (int c = 0; c < RoomHitMap::kCells; ++c)
      cells[c] = desktop.DigitLight(CounterDigit(numbers[k], c));
    hitMap_.RenderChanging(cells, &changing_[n * k]);
  }
  for (size_t i = 0; i < n; ++i) {
    const int pixel = pixels[i];
    const NumberMix& mix = rowMix_[rolling ? pixel / width : 0];
    float light = 0;
    for (int m = 0; m < mix.count; ++m) {
      const int k =
          static_cast<int>(std::find(numbers, numbers + numberCount, mix.numbers[m]) - numbers);
      // A number that found no place in the full list comes back as numberCount and is skipped, as
      // it has no rendered light to read.
      if (k < numberCount) light += static_cast<float>(mix.shares[m]) * changing_[n * k + i];
    }
    float* out = &(*linear)[static_cast<size_t>(pixel) * 3];
    // Added to the steady light, not put in its place, because a pixel at a digit's edge can have
    // samples of both kinds.
    out[0] += light;
    out[1] += light;
    out[2] += light;
  }
}

uint64_t SyncCamera::NextNoise() {
  // splitmix64: fast, and the same numbers on every platform.
  uint64_t z = (noise_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

void SyncCamera::Develop(const std::vector<float>& linear, std::vector<uint8_t>* rgb) {
  const int width = setup_.width, height = setup_.height;
  const size_t values = static_cast<size_t>(width) * height * 3;
  const float* light = linear.data();
  // The blur is optical, so it comes before the noise; the other way round it would smooth the
  // noise as well.
  if (!kernel_.empty()) {
    blurred_.resize(values);
    across_.resize(values);
    Blur(light, across_.data(), blurred_.data(), width, height, kernel_, &padded_);
    light = blurred_.data();
  }
  rgb->resize(values);
  const float scale = static_cast<float>(setup_.gain * 255);
  const float read2 = static_cast<float>(setup_.readNoise * setup_.readNoise);
  const float shot2 = static_cast<float>(setup_.shotNoise * setup_.shotNoise);
  const bool noisy = read2 > 0 || shot2 > 0;
  const NormalTable& normal = Normals();
  for (int y = 0; y < height; ++y) {
    // Files hold the bottom row first.
    uint8_t* out = &(*rgb)[static_cast<size_t>(height - 1 - y) * width * 3];
    const float* in = &light[static_cast<size_t>(y) * width * 3];
    for (int i = 0; i < width * 3; ++i) {
      float v = in[i] * scale;
      // Independent noises add by their squares, and shot noise grows with the signal. With
      // readNoise 2, shotNoise 0.5 and v = 100 the deviation is sqrt(4 + 25), about 5.4.
      if (noisy) v += std::sqrt(read2 + shot2 * std::max(v, 0.0f)) * normal(NextNoise());
      const float x = std::clamp(v / 255, 0.0f, 1.0f) * kResponseSteps;
      // Full light gives x = kResponseSteps; holding the step one lower leaves a next entry to
      // interpolate towards, with f = 1.
      const int step = std::min(static_cast<int>(x), kResponseSteps - 1);
      const float f = x - step;
      const float code = response_[step] + f * (response_[step + 1] - response_[step]);
      out[i] = static_cast<uint8_t>(std::clamp(code + 0.5f, 0.0f, 255.0f));
    }
  }
}

void SyncCamera::StripTruth(const RoomCamera& camera, FrameTruth* truth) const {
  double strip[4][3];
  room_.StripCorners(strip);
  double xy[4][2];
  bool inView = true, projected = true;
  for (int i = 0; i < 4; ++i) {
    // A single corner behind the camera makes the strip count as out of view, with a width of 0.
    if (!ProjectRoomPoint(camera, strip[i], &xy[i][0], &xy[i][1])) {
      projected = false;
      inView = false;
      continue;
    }
    if (xy[i][0] < 0 || xy[i][0] > camera.width || xy[i][1] < 0 || xy[i][1] > camera.height)
      inView = false;
  }
  truth->inView = inView;
  // The mean of two opposite edges, since perspective can make one longer than the other.
  truth->stripWidthPx = projected ? (std::hypot(xy[1][0] - xy[0][0], xy[1][1] - xy[0][1]) +
                                     std::hypot(xy[2][0] - xy[3][0], xy[2][1] - xy[3][1])) /
                                        2
                                  : 0;
}

bool SyncCamera::Next(double endMs, std::vector<uint8_t>* rgb, FrameTruth* truth) {
  std::uniform_real_distribution<double> uniform(0, 1);
  // A repeat gets its own index but keeps the camera frame, times and numbers of the picture it
  // copies. It uses up no camera frame and is handed out whatever endMs is.
  if (repeatDue_) {
    // The recorder wrote the same picture again.
    repeatDue_ = false;
    rgb->assign(lastFrame_.begin(), lastFrame_.end());
    *truth = lastTruth_;
    truth->index = nextIndex_++;
    truth->repeated = true;
    return true;
  }
  const double period = setup_.clock.PeriodMs();
  double start = 0;
  while (true) {
    // Multiplied out from the frame count, so rounding errors do not build up over a long
    // recording.
    start = setup_.clock.startMs + nextCameraFrame_ * period;
    // A frame due after endMs is not used up: a later call with a larger endMs carries on with it.
    if (start > endMs) return false;
    // A dropped frame still takes its number and its time, so the recording shows a gap of a
    // period.
    if (setup_.dropProbability > 0 && uniform(events_) < setup_.dropProbability) {
      dropped_.push_back(nextCameraFrame_++);
      continue;
    }
    break;
  }
  Expose(start, setup_.exposureMs, &linear_);
  Develop(linear_, rgb);
  const double middle = start + setup_.exposureMs / 2;
  const RoomCamera camera = CameraAt(middle);
  *truth = FrameTruth{};
  truth->index = nextIndex_++;
  truth->cameraFrame = nextCameraFrame_++;
  if (setup_.path.Moves()) {
    // In view only if it stayed in view the whole exposure.
    FrameTruth end;
    StripTruth(CameraAt(start), &end);
    bool inView = end.inView;
    StripTruth(CameraAt(start + setup_.exposureMs), &end);
    inView = inView && end.inView;
    // This call overwrites inView, which is why the result for start and end is held apart until
    // afterwards.
    StripTruth(camera, truth);
    truth->inView = truth->inView && inView;
  } else {
    StripTruth(camera, truth);
  }
  // The strip's middle row gives its exposure under a rolling shutter.
  double rowShift = 0;
  if (setup_.readoutMs > 0 && setup_.height > 1) {
    double strip[4][3], x, y;
    room_.StripCorners(strip);
    double centre[3];
    for (int i = 0; i < 3; ++i)
      centre[i] = (strip[0][i] + strip[2][i]) / 2;
    if (ProjectRoomPoint(camera, centre, &x, &y)) {
      // The strip's middle may fall outside the picture, so its row is limited to real ones. If it
      // lies behind the camera, the shift stays 0.
      const int row = std::clamp(static_cast<int>(y), 0, setup_.height - 1);
      rowShift = setup_.readoutMs * row / (setup_.height - 1);
    }
  }
  truth->startMs = start + rowShift;
  truth->endMs = truth->startMs + setup_.exposureMs;
  room_.Clock().Mix(truth->startMs, truth->endMs, &truth->seen);
  lastFrame_.assign(rgb->begin(), rgb->end());
  lastTruth_ = *truth;
  // Decided after a fresh frame; the repeat branch returns before reaching this, so a picture is
  // repeated at most once.
  repeatDue_ = setup_.repeatProbability > 0 && uniform(events_) < setup_.repeatProbability;
  return true;
}
