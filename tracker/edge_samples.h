// Points along the projected model lines, and the printed line each one sits
// on. The robust lock measures the pattern through them: it searches across
// each sample's line for the nearest ridge of the grey picture, refines the
// homography on what it found, and verifies a pose by how many samples have
// a ridge under them.
//
// A homography maps lines to lines, so a projected model line has one normal
// along its whole length. The search walks the pixel column (for a line
// closer to horizontal) or row (closer to vertical) through the sample, one
// whole pixel at a time, so it reads the picture without interpolating.
//
// The ridge measure is the inverted grey picture smoothed 1 2 1 along the
// line and compared with the picture two pixels to either side:
//   R(d) = 2 min(G(d) - G(d - 2), G(d) - G(d + 2)),
// G being the smoothed grey at walk offset d. A printed line is darker than
// the paper on both sides; the edge of a sheet or of a hand is dark on one
// side only and gives nothing. It is computed only where the search looks,
// and it does not depend on the edge picture's threshold: a dark line of
// contrast c gives about 8 c at its centre, so a faint line on a dim page is
// still found, while sensor noise of 1.5 grey levels gives about 9.
#pragma once

#include <cstdint>

#include "geometry/plane_homography.h"
#include "geometry/primitives.h"
#include "tracker/picture_lens.h"

constexpr int kMaxEdgeSamples = 4096;
constexpr int kMaxSamplesPerLine = 48;

struct EdgeSample {
  double modelX = 0, modelY = 0;  // the point on its model line (model plane)
  int x = 0, y = 0;               // the pixel nearest to where the homography puts it
  double nx = 0, ny = 0;          // unit normal of the projected line
  bool alongColumn = false;       // searched up and down the column (else along the row)
  double edgeX = 0, edgeY = 0;    // the ridge found on that column or row
  int line = 0;                   // index of its line
  bool found = false;
  // Through a distorting lens the line is a curve in the frame: nx, ny are
  // its normal at the sample, these the normal of the straight line in the
  // ideal picture.
  double idealNx = 0, idealNy = 0;
};

struct EdgeSampleSet {
  EdgeSample samples[kMaxEdgeSamples];
  int count = 0;
  int outside = 0;  // samples PlaceEdgeSamples left out because they fell outside the picture
};

struct SamplePlacement {
  double spacing = 4.0;    // picture pixels between samples along a line
  int border = 2;          // samples closer than this to the picture's edge are left out
  double clearance = 4.0;  // ... and those closer than this to a crossing line of `avoid`
};

// Appends samples along each of `lines` (model plane) as seen through g to
// set (up to its capacity); sample.line is the index in `lines` plus
// `lineBase`. Near a crossing with a line of `avoid` (other than the sampled
// line itself) the search would run along the crossing line's ridge, so
// samples there are left out. Returns the number appended.
// With a distorting `lens`, g maps to the ideal picture and each sample is
// placed where the lens shows its point, across the curve the line becomes.
int PlaceEdgeSamples(const PlaneHomography& g, const LineSegment* lines, int lineCount,
                     int lineBase, const LineSegment* avoid, int avoidCount, int width, int height,
                     const SamplePlacement& placement, EdgeSampleSet* set,
                     const PictureLens* lens = nullptr);

// The samples of `in` as the ideal picture has them, for fitting there: the
// ridges found taken back through the lens, the normals those of the
// straight lines. Samples without a ridge are copied as they are.
void UndistortEdgeSamples(const PictureLens& lens, const EdgeSampleSet& in, EdgeSampleSet* out);

// A ridge counts from this strength: a line of about 6 grey levels of
// contrast, seven times the noise's spread.
constexpr int kMinRidge = 48;

// For every sample, the ridge of the grey picture nearest to it on its
// column or row within `range` pixels measured along the line's normal,
// among the ridges at least half as strong as the strongest there (so noise
// next to a line does not win over it); the peak placed by a parabola
// through its neighbours. Sets found, edgeX and edgeY.
void SearchEdgesAlongNormals(const uint8_t* grayImage, int width, int height, double range,
                             EdgeSampleSet* set);

// True when the ridge measure reaches kMinRidge within `reach` pixels
// (along the normal) of the sample on its column or row.
bool EdgeUnderSample(const uint8_t* grayImage, int width, int height, const EdgeSample& sample,
                     double reach);
