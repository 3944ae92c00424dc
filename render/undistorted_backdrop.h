// The left picture as the robust lock's ideal (pinhole) camera would show it,
// the backdrop of the augmented view when the lock looks through a lens that
// bends lines: the overlay is drawn in that ideal picture, so the picture is
// taken there too (straight model lines over straight ink, the objects on
// the pattern), rather than bending every overlay item with the lens.
#pragma once

#include <cstdint>
#include <vector>

#include "tracker/picture_lens.h"

// Where each ideal pixel is seen in the frame, for one lens and size, and
// the picture made with it.
struct UndistortedBackdrop {
  PictureLens lens;  // the lens the map was made for
  int width = 0, height = 0;
  // Per ideal pixel: the frame pixel at the lower left of its position
  // (-1: outside the frame) and the bilinear weights towards +x and +y, in
  // 1/256.
  std::vector<int32_t> source;
  std::vector<uint8_t> weightX, weightY;
  std::vector<uint8_t> picture;  // packed RGB, bottom row first
};

// The frame (packed RGB, bottom row first) through `lens` into its ideal
// picture: `backdrop->picture`, black where the frame does not reach. The
// map is made again only when the lens or the size changes.
void MakeUndistortedBackdrop(const PictureLens& lens, const uint8_t* frame, int width, int height,
                             UndistortedBackdrop* backdrop);

// The left picture the augmented view draws over: the frame itself, or,
// while the robust lock looks through a lens that bends lines, the frame
// made undistorted in `backdrop`.
const uint8_t* AugmentedViewBackdrop(const uint8_t* frame, int width, int height,
                                     UndistortedBackdrop* backdrop);
