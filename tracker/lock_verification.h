// Does a homography really show the pattern? The robust lock accepts a pose
// only when the edge picture confirms it: the projected model lines must lie
// on edges along most of their length, and where the model has no line (the
// continuation of a line that ends inside the pattern, the middle between
// two parallel lines) the picture must have none either. A sheet ruled with
// a plain grid of the same line counts passes the first test and fails the
// second.
#pragma once

#include <cstdint>

#include "geometry/plane_homography.h"
#include "geometry/primitives.h"
#include "tracker/edge_samples.h"

constexpr int kMaxAbsenceLines = 64;

// Model-plane segments where a printed pattern has no ink.
struct AbsenceLines {
  LineSegment lines[kMaxAbsenceLines];
  int count = 0;
};

// The continuations of the model lines inside the model's bounding box and
// the mid-lines between neighbouring parallel horizontal or vertical lines.
void BuildAbsenceLines(const LineSegment* modelLines, int modelLineCount, AbsenceLines* out);

struct LockVerification {
  float support = 0;        // share of model-line samples with an edge under them
  float inView = 0;         // share of the model-line samples that fall inside the picture
  int visibleLines = 0;     // model lines with enough samples in the picture to judge
  int weakLines = 0;        // of those, lines mostly without an edge
  float absence = 0;        // the worst absence line's share of samples with an edge
  bool shapeValid = false;  // the model's box maps to a convex quadrilateral in front
  float quality = 0;        // support x (1 - absence)
  bool accepted = false;
};

// Judges g on the grey picture (the ridge measure of edge_samples.h). `rms`
// is the refinement's residual (pixels) or a negative number when there was
// none. `fitted`, when given, are the samples the refinement last searched
// around g: a sample then supports the model when the ridge it found lies
// within reach of g's line, and no new samples are placed for the support.
// `scratch` is work space. With a distorting `lens`, g maps to its ideal
// picture: samples are placed through the lens, and `fitted` holds the
// samples as the ideal picture has them (UndistortEdgeSamples).
LockVerification VerifyLock(const PlaneHomography& g, const uint8_t* grayImage, int width,
                            int height, const LineSegment* modelLines, int modelLineCount,
                            const AbsenceLines& absence, double rms, const EdgeSampleSet* fitted,
                            EdgeSampleSet* scratch, const PictureLens* lens = nullptr);
