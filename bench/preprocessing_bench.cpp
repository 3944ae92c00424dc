#include <benchmark/benchmark.h>

#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "tracker/edge_image.h"
#include "tracker/frame_pipeline.h"
#include "tracker/gray_image.h"
#include "tracker/tracker_state.h"

namespace {
std::vector<uint8_t> Frame() {
  std::vector<uint8_t> f(320 * 240 * 3);
  std::mt19937 rng(1);
  for (auto& v : f)
    v = static_cast<uint8_t>(200 + rng() % 40);
  return f;
}

void BM_Peer_CvtColor(benchmark::State& state) {
  auto f = Frame();
  cv::Mat rgb(240, 320, CV_8UC3, f.data());
  cv::Mat gray;
  for (auto _ : state) {
    cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
    benchmark::DoNotOptimize(gray.data);
  }
}
BENCHMARK(BM_Peer_CvtColor);

void BM_GrayImage(benchmark::State& state) {
  auto f = Frame();
  std::vector<uint8_t> g(320 * 240);
  for (auto _ : state) {
    ComputeGrayImage(g.data(), f.data(), 320, 240);
    benchmark::DoNotOptimize(g.data());
  }
}
BENCHMARK(BM_GrayImage);

void BM_EdgeImage(benchmark::State& state) {
  TrackerInit(320, 240, VISTARO_SOURCE_DIR "/modelo.mdl");
  auto f = Frame();
  std::vector<uint8_t> g(320 * 240), e(320 * 240);
  ComputeGrayImage(g.data(), f.data(), 320, 240);
  for (auto _ : state) {
    ComputeEdgeImage(g.data(), 25, e.data());
    benchmark::DoNotOptimize(e.data());
  }
  TrackerShutdown();
}
BENCHMARK(BM_EdgeImage);
}  // namespace
