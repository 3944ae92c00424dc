// The pattern lock: keeps hold of the printed line pattern from frame to frame.
#pragma once

// One lock step on the freshly computed edge picture of trackerState.
// Detection mode (fewer than 7 segments held): detects segments, matches them
// to the model and, when the corner counts agree, estimates the homography;
// 7 or more segments put the next frame into tracking mode. Tracking mode:
// re-finds the segments; if segments 0 to 6 are all found and the corners
// still match the model's, the frame is accepted and the homography, the
// projected model, the calibration grid, the camera and both OpenGL matrices
// are recomputed; otherwise the lock drops back to detection. Nothing is
// reported: a failed frame keeps the last accepted results.
void RunPatternLock(int width, int height);
