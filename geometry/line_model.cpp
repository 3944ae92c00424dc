#include "geometry/line_model.h"

#include <cstdio>
#include <memory>

namespace {
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
}  // namespace

int ReadLineModel(const char* modelFile, LineSegment* lines) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(modelFile, "r"));
  if (!file) return 0;
  int count = 0;
  if (std::fscanf(file.get(), "%d", &count) != 1) return 0;
  if (count > kMaxSegments) return 0;
  for (int i = 0; i < count; ++i) {
    LineSegment& l = lines[i];
    if (std::fscanf(file.get(), "%f %f %f %f", &l.x1, &l.y1, &l.x2, &l.y2) != 4) return 0;
  }
  return count > 0 ? count : 0;
}

ModelExtents ComputeModelExtents(int count, const LineSegment* lines) {
  ModelExtents box;
  box.minX = box.maxX = lines[0].x1;
  box.minY = box.maxY = lines[0].y1;
  const auto extend = [](float v, float* low, float* high) {
    if (v < *low) *low = v;
    if (v > *high) *high = v;
  };
  for (int i = 0; i < count; ++i) {
    extend(lines[i].x1, &box.minX, &box.maxX);
    extend(lines[i].x2, &box.minX, &box.maxX);
    extend(lines[i].y1, &box.minY, &box.maxY);
    extend(lines[i].y2, &box.minY, &box.maxY);
  }
  return box;
}
