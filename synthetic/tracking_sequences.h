// Named test sequences for the tracker: 320 x 240 frames at 30 frames per
// second of a line pattern printed on paper on a desk, each rendered from a
// known camera, so what a tracker makes of them can be scored against the
// truth. The camera paths fit themselves to the pattern's extent, so any line
// model can be shown. Frames are deterministic: the same name, pattern and
// index give the same bytes. The pattern sequences keep the whole pattern in
// view in every frame; only the occluder's hand hides part of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geometry/primitives.h"
#include "synthetic/synthetic_camera.h"

constexpr int kSequenceWidth = 320;
constexpr int kSequenceHeight = 240;
constexpr int kSequenceFramesPerSecond = 30;
// The length every sequence is made for; later frames continue the motion.
constexpr int kSequenceFrameCount = 300;

struct TrackingSequence {
  const char* name;
  bool showsPattern;  // false: there is no pattern to lock onto
  const char* summary;
};

// Every sequence, the pattern sequences first: still, slow, fast, tilt,
// scale, clutter, occluder, lighting, then nopattern_clutter,
// nopattern_blank, nopattern_decoy, then the still and fast views through
// distorting lenses: lens_barrel_still, lens_barrel_fast,
// lens_pincushion_still, lens_pincushion_fast (their true pose carries the
// lens's k1, k2), and last the first scene of each look-alike kind
// (lookalike_scenes.h) as lookalike_grid, lookalike_grid_more, ...,
// lookalike_monitor, which show no pattern.
const std::vector<TrackingSequence>& TrackingSequences();
// The sequence of that name, or null.
const TrackingSequence* FindTrackingSequence(const std::string& name);

// Renders frame `index` (0 or more) of sequence `name` with the pattern
// `lines` (model-plane coordinates, as read from a model file) into `rgb`
// (kSequenceWidth x kSequenceHeight packed RGB, bottom row first) and gives
// the camera's true pose in `truth` (for a motion-blurred frame, the pose in
// the middle of the exposure). False for an unknown name or a negative index.
bool RenderSequenceFrame(const std::string& name, const std::vector<LineSegment>& lines, int index,
                         uint8_t* rgb, CameraPose* truth);

// The true pose of a frame without rendering it; false as above.
bool SequencePose(const std::string& name, const std::vector<LineSegment>& lines, int index,
                  CameraPose* truth);

// Root mean square distance in pixels between `imagePoints` and the true
// camera's projections of `modelPoints` (count pairs, 320 x 240 picture).
// Infinite when a point is behind the camera or not finite.
float RmsReprojectionError(const CameraPose& truth, const Point2D* modelPoints,
                           const Point2D* imagePoints, int count);
