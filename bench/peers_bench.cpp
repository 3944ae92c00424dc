// OpenCV doing comparable work on the same frames, measured in the same run
// so the summary can state our times as ratios that do not depend on the
// machine. main() makes OpenCV single-threaded, like the tracker.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <opencv2/aruco.hpp>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/ximgproc/fast_line_detector.hpp>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "tracker/tracker_state.h"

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

// Where ObliquePose() puts a model-plane point.
cv::Point2f ObliqueImagePoint(float x, float y) {
  cv::Point2f p;
  ProjectModelPoint(ObliquePose(), kFrameWidth, kFrameHeight, x, y, &p.x, &p.y);
  return p;
}

// The homography of the pattern lock's view from the model's corners (the
// 12 line crossings TrackerInit found) and their exact images. Method 0:
// plain least squares over all points, no robust estimator, like the lock's
// own homography.
void BM_Peer_FindHomography(benchmark::State& state) {
  std::vector<cv::Point2f> model, image;
  for (int i = 0; i < trackerState.modelCornerCount; ++i) {
    const Point2D& c = trackerState.modelCorners[i];
    model.emplace_back(c.x, c.y);
    image.push_back(ObliqueImagePoint(c.x, c.y));
  }
  if (model.size() < 4) {
    state.SkipWithError("the model has fewer than 4 corners");
    return;
  }
  cv::Mat h;
  for (auto _ : state) {
    h = cv::findHomography(model, image, 0);
    benchmark::DoNotOptimize(h.data);
    benchmark::ClobberMemory();
  }
  state.counters["points"] = static_cast<double>(model.size());
}
BENCHMARK(BM_Peer_FindHomography);

// The camera from the 8 x 8 grid over the model's box, as the lock's
// calibration gets it, with the synthetic camera's intrinsics given.
void BM_Peer_SolvePnP(benchmark::State& state) {
  std::vector<cv::Point3f> model;
  std::vector<cv::Point2f> image;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      const float x =
          trackerState.modelMinX + (trackerState.modelMaxX - trackerState.modelMinX) * i / 7;
      const float y =
          trackerState.modelMinY + (trackerState.modelMaxY - trackerState.modelMinY) * j / 7;
      model.emplace_back(x, y, 0.0f);
      image.push_back(ObliqueImagePoint(x, y));
    }
  }
  const cv::Matx33d camera(400, 0, kFrameWidth / 2, 0, 400, kFrameHeight / 2, 0, 0, 1);
  cv::Mat rvec, tvec;
  // A wrong pose would make the time meaningless.
  cv::solvePnP(model, image, camera, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE);
  const CameraPose pose = ObliquePose();
  double error = 0;
  for (int k = 0; k < 3; ++k)
    error = std::max(error, std::abs(tvec.at<double>(k) - pose.translation[k]));
  if (error > 0.5) {
    const std::string message = "solvePnP missed the translation by " + std::to_string(error);
    state.SkipWithError(message.c_str());
    return;
  }
  for (auto _ : state) {
    cv::solvePnP(model, image, camera, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE);
    benchmark::DoNotOptimize(tvec.data);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Peer_SolvePnP);

// The marker detector the peers run: 4x4 markers, the faster ArUco3 mode.
cv::Ptr<cv::aruco::Dictionary> Aruco3Dictionary() {
  return cv::aruco::getPredefinedDictionary(cv::aruco::DICT_4X4_50);
}

cv::Ptr<cv::aruco::DetectorParameters> Aruco3Parameters() {
  const cv::Ptr<cv::aruco::DetectorParameters> parameters = cv::aruco::DetectorParameters::create();
  parameters->useAruco3Detection = true;
  return parameters;
}

// A grey frame with one 4x4 marker, 100 pixels, under a little perspective
// on a light noisy background.
cv::Mat ArucoFrame(const cv::Ptr<cv::aruco::Dictionary>& dictionary, int id) {
  cv::Mat marker;
  cv::aruco::drawMarker(dictionary, id, 100, marker, 1);
  cv::Mat frame(kFrameHeight, kFrameWidth, CV_8UC1, cv::Scalar(200));
  const cv::Point2f square[4] = {{0, 0}, {100, 0}, {100, 100}, {0, 100}};
  const cv::Point2f placed[4] = {{112, 72}, {214, 80}, {206, 174}, {106, 166}};
  cv::warpPerspective(marker, frame, cv::getPerspectiveTransform(square, placed), frame.size(),
                      cv::INTER_LINEAR, cv::BORDER_TRANSPARENT);
  cv::Mat noise(frame.size(), CV_16SC1);
  cv::RNG rng(7);
  rng.fill(noise, cv::RNG::NORMAL, 0, 2.0);
  cv::Mat noisy;
  frame.convertTo(noisy, CV_16SC1);
  noisy += noise;
  noisy.convertTo(frame, CV_8UC1);
  return frame;
}

// Marker detection in the faster ArUco3 mode: a complete square-target
// detection on a frame of our size.
void BM_Peer_Aruco3(benchmark::State& state) {
  constexpr int kMarkerId = 7;
  const cv::Ptr<cv::aruco::Dictionary> dictionary = Aruco3Dictionary();
  const cv::Ptr<cv::aruco::DetectorParameters> parameters = Aruco3Parameters();
  const cv::Mat frame = ArucoFrame(dictionary, kMarkerId);
  std::vector<std::vector<cv::Point2f>> corners;
  std::vector<int> ids;
  // Timing a detector that finds nothing would flatter it.
  cv::aruco::detectMarkers(frame, dictionary, corners, ids, parameters);
  if (std::find(ids.begin(), ids.end(), kMarkerId) == ids.end()) {
    state.SkipWithError("the marker was not detected");
    return;
  }
  for (auto _ : state) {
    cv::aruco::detectMarkers(frame, dictionary, corners, ids, parameters);
    benchmark::DoNotOptimize(ids.data());
    benchmark::ClobberMemory();
  }
  state.counters["markers"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_Peer_Aruco3);

// The same detector on the frame with no pattern but a look-alike grid
// (BM_ProcessLeftFrame/robust_lookalike's first frame): what a marker
// detector spends where there is nothing to find.
void BM_Peer_Aruco3_LookAlike(benchmark::State& state) {
  const cv::Ptr<cv::aruco::Dictionary> dictionary = Aruco3Dictionary();
  const cv::Ptr<cv::aruco::DetectorParameters> parameters = Aruco3Parameters();
  const BenchFrame& lookAlike = LookAlikeFrame();
  const cv::Mat frame(kFrameHeight, kFrameWidth, CV_8UC1,
                      const_cast<uint8_t*>(lookAlike.gray.data()));
  std::vector<std::vector<cv::Point2f>> corners;
  std::vector<int> ids;
  for (auto _ : state) {
    cv::aruco::detectMarkers(frame, dictionary, corners, ids, parameters);
    benchmark::DoNotOptimize(ids.data());
    benchmark::ClobberMemory();
  }
  state.counters["markers"] = static_cast<double>(ids.size());
}
BENCHMARK(BM_Peer_Aruco3_LookAlike);

}  // namespace
