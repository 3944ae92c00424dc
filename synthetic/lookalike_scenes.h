// Look-alikes: desks with no pattern on them, but with things a tracker of
// printed line patterns could take for one. Each scene is a camera moving
// over one of them at 30 frames per second, in kSequenceWidth x
// kSequenceHeight frames like the tracking sequences':
//   grid, grid_more, grid_less  a printed grid with the model's counts of
//                               horizontal and vertical lines, one more, one
//                               less, unevenly spaced
//   grid_partial                the same with some lines stopping at a
//                               crossing, as a pattern's do (T and L joints)
//   squared, ruled              squared paper; ruled paper with its margin line
//   tiles                       a tiled floor or wall
//   blinds                      window blinds in their frame, with their cords
//   monitor                     a monitor: bezel, screen, windows, task bar
// The scene number picks the kind (scenes cycle through them) and everything
// else: the sheet's size and lines, the view (any roll, tilt up to 60
// degrees, from much smaller than the picture to larger than it, so partly in
// view), the focal length, the motion (still, drifting or hand-held), clutter
// on the desk, the light, blur, noise and JPEG compression. The same scene,
// model and index give the same bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/primitives.h"
#include "synthetic/synthetic_camera.h"

constexpr int kLookAlikeKinds = 9;

// The kind of look-alike scene `scene` shows (the names above).
const char* LookAlikeKind(int scene);

// Renders frame `index` of look-alike scene `scene` (both 0 or more), for
// the line model `lines` (the grids take its line counts and size), into
// `rgb` (packed RGB, bottom row first), and gives the camera's pose in `pose`
// when not null. False for a negative scene or index.
bool RenderLookAlikeFrame(int scene, const std::vector<LineSegment>& lines, int index, uint8_t* rgb,
                          CameraPose* pose = nullptr);

// The camera's pose alone.
bool LookAlikePose(int scene, const std::vector<LineSegment>& lines, int index, CameraPose* pose);
