// The robust lock's state over the left camera picture: a small square in the
// state's colour (green locked, red lost, amber searching) and the state's
// word, on a dark patch in the picture's lower left corner.
#pragma once

#include "tracker/lock_status.h"

// The patch the indicator covers, in canvas pixels from the lower left corner
// (the picture's corner too): the same for every state.
constexpr int kLockIndicatorLeft = 2;
constexpr int kLockIndicatorBottom = 2;
constexpr int kLockIndicatorWidth = 66;
constexpr int kLockIndicatorHeight = 14;
// The centre of the coloured square.
constexpr int kLockSquareCentreX = 9;
constexpr int kLockSquareCentreY = 9;

// Draws the indicator into the current GL context, on top of whatever is
// there. On entry the projection is the canvas's pixel projection and the
// modelview the identity; the matrices, the matrix mode and the depth test
// are as found on return.
void DrawLockIndicator(LockState state);
