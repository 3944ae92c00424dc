// The per-pixel stages of every frame: grey picture and edge picture.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/bench_frames.h"
#include "tracker/edge_image.h"
#include "tracker/gray_image.h"

namespace {

void BM_GrayImage(benchmark::State& state) {
  const BenchFrame& frame = PatternFrame();
  // Allocated once before the loop, so the timing covers the conversion and not the allocation.
  std::vector<uint8_t> gray(frame.gray.size());
  for (auto _ : state) {
    ComputeGrayImage(gray.data(), frame.rgb.data(), kFrameWidth, kFrameHeight);
    // Together with ClobberMemory this makes the pixels count as used; otherwise the compiler
    // could drop the writes to a buffer nobody reads.
    benchmark::DoNotOptimize(gray.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GrayImage);

void BM_EdgeImage(benchmark::State& state) {
  const BenchFrame& frame = PatternFrame();
  std::vector<uint8_t> edge(frame.edge.size());
  for (auto _ : state) {
    // The input is the frame's ready grey picture, so the grey stage is not timed here.
    ComputeEdgeImage(frame.gray.data(), kEdgeThreshold, edge.data());
    benchmark::DoNotOptimize(edge.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_EdgeImage);

}  // namespace
