// Points along the projected model lines, and the edge each one sits on.
// The robust lock measures the pattern through them: it searches across each
// sample's line for the nearest ridge of the edge picture, refines the
// homography on what it found, and verifies a pose by how many samples have
// an edge under them.
//
// A homography maps lines to lines, so a projected model line has one normal
// along its whole length. The search walks the pixel column (for a line
// closer to horizontal) or row (closer to vertical) through the sample, one
// whole pixel at a time, so it reads the edge picture without interpolating.
#pragma once

#include <cstdint>

#include "geometry/primitives.h"
#include "tracker/plane_homography.h"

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
int PlaceEdgeSamples(const PlaneHomography& g, const LineSegment* lines, int lineCount,
                     int lineBase, const LineSegment* avoid, int avoidCount, int width, int height,
                     const SamplePlacement& placement, EdgeSampleSet* set);

// For every sample, the ridge of the edge picture nearest to it on its
// column or row, within `range` pixels measured along the line's normal
// (the peak placed by a parabola through its neighbours); sets found, edgeX
// and edgeY.
void SearchEdgesAlongNormals(const uint8_t* edgeImage, int width, int height, double range,
                             EdgeSampleSet* set);

// True when a pixel within `reach` pixels (along the normal) of the sample
// on its column or row has a non-zero edge value.
bool EdgeUnderSample(const uint8_t* edgeImage, int width, int height, const EdgeSample& sample,
                     double reach);
