// OpenCV doing comparable work on the same frames, measured in the same run
// so the summary can state our times as ratios that do not depend on the
// machine. main() makes OpenCV single-threaded, like the tracker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/fast_line_detector.hpp>
#include <vector>

#include "bench/bench_frames.h"

namespace {

cv::Mat RgbMat(const BenchFrame& frame) {
  cv::Mat rgb(kFrameHeight, kFrameWidth, CV_8UC3);
  std::copy(frame.rgb.begin(), frame.rgb.end(), rgb.data);
  return rgb;
}

// OpenCV's own grey picture (dark lines stay dark), the input its line
// detectors expect.
cv::Mat GrayMat(const BenchFrame& frame) {
  cv::Mat gray;
  cv::cvtColor(RgbMat(frame), gray, cv::COLOR_RGB2GRAY);
  return gray;
}

// The floor: one pass over the frame that every pipeline pays.
void BM_Peer_CvtColor(benchmark::State& state) {
  const cv::Mat rgb = RgbMat(PatternFrame());
  cv::Mat gray(kFrameHeight, kFrameWidth, CV_8UC1);
  for (auto _ : state) {
    cv::cvtColor(rgb, gray, cv::COLOR_RGB2GRAY);
    benchmark::DoNotOptimize(gray.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Peer_CvtColor);

// Smoothing, 4-neighbour Laplacian and threshold: the work of our edge
// picture. On the uninverted grey the Laplacian is positive on dark lines,
// as ours is on the inverted one.
void BM_Peer_EdgeStage(benchmark::State& state) {
  const cv::Mat gray = GrayMat(PatternFrame());
  cv::Mat smooth, laplacian, edge;
  for (auto _ : state) {
    cv::GaussianBlur(gray, smooth, cv::Size(3, 3), 0);
    cv::Laplacian(smooth, laplacian, CV_16S, 1);
    cv::threshold(laplacian, edge, kEdgeThreshold, 0, cv::THRESH_TOZERO);
    benchmark::DoNotOptimize(edge.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Peer_EdgeStage);

void BM_Peer_FastLineDetector(benchmark::State& state) {
  const cv::Mat gray = GrayMat(ClutterFrame());
  const cv::Ptr<cv::ximgproc::FastLineDetector> detector = cv::ximgproc::createFastLineDetector();
  std::vector<cv::Vec4f> lines;
  for (auto _ : state) {
    detector->detect(gray, lines);
    benchmark::DoNotOptimize(lines.data());
    benchmark::ClobberMemory();
  }
  state.counters["segments"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_Peer_FastLineDetector);

void BM_Peer_LSD(benchmark::State& state) {
  const cv::Mat gray = GrayMat(ClutterFrame());
  const cv::Ptr<cv::LineSegmentDetector> detector = cv::createLineSegmentDetector();
  std::vector<cv::Vec4f> lines;
  for (auto _ : state) {
    detector->detect(gray, lines);
    benchmark::DoNotOptimize(lines.data());
    benchmark::ClobberMemory();
  }
  state.counters["segments"] = static_cast<double>(lines.size());
}
BENCHMARK(BM_Peer_LSD);

}  // namespace
