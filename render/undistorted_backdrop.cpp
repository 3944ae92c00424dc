/*
 * Resamples the left picture through a cached lookup map. AugmentedViewBackdrop decides whether
 * that is needed; if so, MakeUndistortedBackdrop renews a stale map and fills the picture from it.
 * The map, its key (lens and size) and the picture live in the caller's UndistortedBackdrop, so
 * reuse depends on passing the same object again, and the returned pointer may lead into it.
 */
#include "render/undistorted_backdrop.h"

#include <cmath>

#include "tracker/lock_status.h"
#include "tracker/robust_lock.h"
#include "tracker/tracker_state.h"

namespace {

bool SameLens(const PictureLens& a, const PictureLens& b) {
  return a.k1 == b.k1 && a.k2 == b.k2 && a.scaleX == b.scaleX && a.scaleY == b.scaleY &&
         a.principalX == b.principalX && a.principalY == b.principalY && a.centreX == b.centreX &&
         a.centreY == b.centreY;
}

void MakeMap(const PictureLens& lens, int width, int height, UndistortedBackdrop* b) {
  const size_t pixels = static_cast<size_t>(width) * height;
  b->source.assign(pixels, -1);
  b->weightX.assign(pixels, 0);
  b->weightY.assign(pixels, 0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      double xd = 0, yd = 0;
      DistortPicturePoint(lens, x, y, &xd, &yd);
      // The blend reads pixel (fx, fy), its right neighbour and the two above them, so fx + 1 and
      // fy + 1 must exist too. A position that fails keeps the -1 set above.
      const double fx = std::floor(xd), fy = std::floor(yd);
      // Both bilinear neighbours inside the frame.
      if (!(fx >= 0 && fy >= 0 && fx + 1 < width && fy + 1 < height)) continue;
      const size_t at = static_cast<size_t>(y) * width + x;
      b->source[at] = static_cast<int32_t>(fy) * width + static_cast<int32_t>(fx);
      // Full weight is 255: xd = 10.4 gives fx = 10 and a weight of 102.
      b->weightX[at] = static_cast<uint8_t>(std::lround((xd - fx) * 255));
      b->weightY[at] = static_cast<uint8_t>(std::lround((yd - fy) * 255));
    }
  }
  b->lens = lens;
  b->width = width;
  b->height = height;
}

}  // namespace

void MakeUndistortedBackdrop(const PictureLens& lens, const uint8_t* frame, int width, int height,
                             UndistortedBackdrop* b) {
  if (width <= 0 || height <= 0) return;
  if (b->width != width || b->height != height || !SameLens(b->lens, lens) || b->source.empty())
    MakeMap(lens, width, height, b);
  const size_t pixels = static_cast<size_t>(width) * height;
  b->picture.resize(pixels * 3);
  const size_t row = static_cast<size_t>(width) * 3;
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t* out = &b->picture[3 * i];
    const int32_t s = b->source[i];
    if (s < 0) {
      out[0] = out[1] = out[2] = 0;
      continue;
    }
    const uint8_t* p = frame + 3 * static_cast<size_t>(s);
    const int wx = b->weightX[i], wy = b->weightY[i];
    for (int c = 0; c < 3; ++c) {
      const int bottom = p[c] * (255 - wx) + p[c + 3] * wx;
      const int top = p[row + c] * (255 - wx) + p[row + c + 3] * wx;
      // Each of the two blends scales by 255, hence the divisor; the added half rounds to nearest.
      // The largest sum, just over 255 * 255 * 255, fits an int.
      out[c] = static_cast<uint8_t>((bottom * (255 - wy) + top * wy + 255 * 255 / 2) / (255 * 255));
    }
  }
}

const uint8_t* AugmentedViewBackdrop(const uint8_t* frame, int width, int height,
                                     UndistortedBackdrop* backdrop) {
  if (CurrentTrackingMode() != TrackingMode::kRobust) return frame;
  // The lens is the tracker's, for the pictures it tracks.
  if (width != trackerState.imageWidth || height != trackerState.imageHeight) return frame;
  const PictureLens& lens = CurrentRobustLens();
  if (!LensDistorts(lens)) return frame;
  MakeUndistortedBackdrop(lens, frame, width, height, backdrop);
  return backdrop->picture.data();
}
