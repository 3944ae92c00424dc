// Writes frames of the synthetic camera as raw RGB24, top row first (as
// ffmpeg's rawvideo input expects), for the command-line tests:
//   render_test_frames MODEL COUNT OUT.rgb
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "synthetic/synthetic_camera.h"
#include "tracker/frame_pipeline.h"
#include "tracker/segment_detector.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: render_test_frames MODEL COUNT OUT.rgb\n");
    return 2;
  }
  TrackerInit(320, 240, argv[1]);
  SyntheticScene scene;
  scene.lines = segmentDetector.detectorModelLines;
  scene.noiseSigma = 1.5f;
  std::FILE* out = std::fopen(argv[3], "wb");
  if (!out || scene.lines.empty()) return 2;
  std::vector<uint8_t> frame(320 * 240 * 3);
  const int count = std::atoi(argv[2]);
  for (int i = 0; i < count; ++i) {
    RenderSyntheticFrame(scene, CameraPathPose(CameraPath{}, i / 30.0), 320, 240, frame.data(), i);
    // The frame is bottom row first; files are top row first.
    for (int y = 239; y >= 0; --y)
      std::fwrite(&frame[y * 320 * 3], 1, 320 * 3, out);
  }
  std::fclose(out);
  return 0;
}
