// What the raw-picture canvases draw over the camera picture.
#pragma once

// The right raw canvas's overlay: the right camera has no processing, so it
// draws nothing. Same arguments as the left canvas's augmented overlay.
void DrawRightOverlay(int width, int height);
