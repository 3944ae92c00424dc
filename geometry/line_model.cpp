/*
 * Parses a text file of segments with a status that records how far reading got, reduces that to a
 * plain count for callers with a fixed array, and computes a bounding box.
 */
#include "geometry/line_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "base/file_handle.h"

LineModelFile ReadLineModelFile(const char* path, int maxRecords) {
  LineModelFile read;
  const FileHandle file(std::fopen(path, "r"));
  if (!file) {
    read.openError = errno;
    return read;
  }
  read.opened = true;
  if (std::fscanf(file.get(), "%d", &read.count) != 1) return read;
  read.counted = true;
  if (read.count > maxRecords) return read;
  for (int i = 0; i < read.count; ++i) {
    LineSegment l;
    // %f skips any whitespace, newlines included, so a record may span lines.
    if (std::fscanf(file.get(), "%f %f %f %f", &l.x1, &l.y1, &l.x2, &l.y2) != 4) return read;
    read.records.push_back(l);
  }
  read.complete = true;
  return read;
}

int ReadLineModel(const char* modelFile, LineSegment* lines) {
  const LineModelFile read = ReadLineModelFile(modelFile, kMaxSegments);
  std::copy(read.records.begin(), read.records.end(), lines);
  if (!read.complete) return 0;
  // A count of -2 skips the loop yet ends complete, so it is clamped to 0 here.
  return read.count > 0 ? read.count : 0;
}

ModelExtents ComputeModelExtents(int count, const LineSegment* lines) {
  ModelExtents box;
  box.minX = box.maxX = lines[0].x1;
  box.minY = box.maxY = lines[0].y1;
  const auto extend = [](float v, float* low, float* high) {
    if (v < *low) *low = v;
    if (v > *high) *high = v;
  };
  // Starts at 0 because the seed took only record 0's first end point; its second must still widen
  // the box.
  for (int i = 0; i < count; ++i) {
    extend(lines[i].x1, &box.minX, &box.maxX);
    extend(lines[i].x2, &box.minX, &box.maxX);
    extend(lines[i].y1, &box.minY, &box.maxY);
    extend(lines[i].y2, &box.minY, &box.maxY);
  }
  return box;
}
