// The line model: the printed pattern's lines in model-plane coordinates.
#pragma once

#include <vector>

#include "geometry/primitives.h"

// A line model file as read: a count, then up to that many records
// "x1 y1 x2 y2". Each reader holds it to its own rules.
struct LineModelFile {
  bool opened = false;  // else `openError` holds errno
  int openError = 0;
  bool counted = false;  // the count could be read
  int count = 0;
  std::vector<LineSegment> records;  // the complete records, in order
  bool complete = false;             // all `count` records read (none when count <= 0)
};
// Reads `path`. A count above `maxRecords` reads no record.
LineModelFile ReadLineModelFile(const char* path, int maxRecords);

// Reads a count, then that many records "x1 y1 x2 y2", into `lines` (room for
// kMaxSegments). Returns the count, or 0 when the file cannot be opened, the
// count cannot be read, a record is incomplete (the records before it stay
// in `lines`), or the count is above kMaxSegments (nothing is read then). A
// count of 0 or less reads nothing.
int ReadLineModel(const char* modelFile, LineSegment* lines);

struct ModelExtents {
  float minX, minY, maxX, maxY;
};

// The model's bounding box over all end points. Record 0 seeds the box even
// when count is 0.
ModelExtents ComputeModelExtents(int count, const LineSegment* lines);
