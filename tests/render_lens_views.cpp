// Writes views of the pattern through a distorting lens as raw RGB24, top
// row first (as ffmpeg's rawvideo input expects), for the command-line tests:
//   render_lens_views MODEL COUNT FOCAL K1 K2 MAX_TILT_DEGREES OUT.rgb
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "geometry/line_model.h"
#include "synthetic/synthetic_camera.h"
#include "tests/lens_views.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: render_lens_views MODEL COUNT FOCAL K1 K2 MAX_TILT OUT.rgb\n");
    return 2;
  }
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(argv[1], lines);
  if (count <= 0) return 2;
  SyntheticScene scene;
  scene.lines.assign(lines, lines + count);
  scene.noiseSigma = 1.0f;
  scene.blurSigma = 0.4f;
  const ModelExtents e = ComputeModelExtents(count, lines);
  const std::vector<CameraPose> poses = LensViewPoses(
      std::atoi(argv[2]), static_cast<float>(std::atof(argv[3])),
      static_cast<float>(std::atof(argv[4])), static_cast<float>(std::atof(argv[5])), 320,
      e.maxX - e.minX, e.maxY - e.minY, static_cast<float>(std::atof(argv[6])), 0.75f, 1);
  std::FILE* out = std::fopen(argv[7], "wb");
  if (!out) return 2;
  std::vector<uint8_t> frame(320 * 240 * 3);
  for (size_t i = 0; i < poses.size(); ++i) {
    RenderSyntheticFrame(scene, poses[i], 320, 240, frame.data(), static_cast<uint32_t>(i));
    for (int y = 239; y >= 0; --y)
      std::fwrite(&frame[y * 320 * 3], 1, 320 * 3, out);
  }
  return std::fclose(out) == 0 ? 0 : 2;
}
