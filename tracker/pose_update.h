// What an accepted frame recomputes from the pattern's homography: the
// projected model, the calibration grid, the camera and both OpenGL matrices.
#pragma once

struct TrackerState;

// From ts.homography: the projected model lines, the 8 x 8 grid, the
// calibration buffers (released and allocated again), the camera and the
// projection and modelview matrices; sets poseValid.
void UpdatePoseFromHomography(TrackerState& ts, int width, int height);
