// What the demo camera costs per frame: the program's cost with the demo
// camera on (bench/demo_cost.sh) includes this rendering, which a real
// camera does not need.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_frames.h"
#include "geometry/line_model.h"
#include "synthetic/demo_camera.h"

namespace {

void BM_DemoCameraFrame(benchmark::State& state) {
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(VISTARO_SOURCE_DIR "/modelo.mdl", lines);
  const SyntheticScene scene = DemoScene(std::vector<LineSegment>(lines, lines + count));
  std::vector<uint8_t> rgb(static_cast<size_t>(kFrameWidth) * kFrameHeight * 3);
  long long frame = 0;
  for (auto _ : state) {
    RenderSyntheticFrame(scene, DemoCameraPose(frame, kFrameWidth), kFrameWidth, kFrameHeight,
                         rgb.data(), static_cast<uint32_t>(frame));
    benchmark::DoNotOptimize(rgb.data());
    frame = (frame + 1) % (12 * kDemoFramesPerSecond);  // one turn of the path
  }
}
BENCHMARK(BM_DemoCameraFrame)->Unit(benchmark::kMillisecond);

}  // namespace
