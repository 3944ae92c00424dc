// What a recording costs per frame loop pass: one 320 x 240 frame appended
// to an AVI file, for each codec the "Choose Compression" dialog offers, and
// OpenCV's VideoWriter (FFmpeg's Motion JPEG behind it) as the peer. The
// frames are demo camera frames, so the encoders see real detail and noise.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>
#include <string>
#include <vector>

#include "bench/bench_frames.h"
#include "geometry/line_model.h"
#include "media/image_file.h"
#include "synthetic/demo_camera.h"
#include "tests/scratch_folder.h"

namespace {

constexpr int kDistinctFrames = 30;

const std::vector<std::vector<uint8_t>>& DemoFrames() {
  static const std::vector<std::vector<uint8_t>> frames = [] {
    LineSegment lines[kMaxSegments];
    const int count = ReadLineModel(VISTARO_SOURCE_DIR "/modelo.mdl", lines);
    const SyntheticScene scene = DemoScene(std::vector<LineSegment>(lines, lines + count));
    std::vector<std::vector<uint8_t>> rendered(kDistinctFrames);
    for (int k = 0; k < kDistinctFrames; ++k) {
      rendered[k].resize(static_cast<size_t>(kFrameWidth) * kFrameHeight * 3);
      RenderSyntheticFrame(scene, DemoCameraPose(k, kFrameWidth), kFrameWidth, kFrameHeight,
                           rendered[k].data(), static_cast<uint32_t>(k));
    }
    return rendered;
  }();
  return frames;
}

const char* const kCodecs[] = {"RAW", "MJPEG", "FFV1", "HUFFYUV", "MPEG4", "H264"};

void BM_RecordingAppend(benchmark::State& state) {
  const char* codec = kCodecs[state.range(0)];
  state.SetLabel(codec);
  const auto& frames = DemoFrames();
  RegisterAviFormat();
  const std::string path = ScratchPath("recording.avi");
  int error = 0;
  ImageFile* file = ImageFileNew(path.c_str(), "AVI", &error);
  if (!file) {
    state.SkipWithError("cannot create the recording");
    return;
  }
  ImageFileSetCompression(file, codec);
  if (ImageFileWriteInfo(file, kFrameWidth, kFrameHeight, kImageColorRgb, kImageDataByte) != 0) {
    state.SkipWithError("cannot start the recording");
    ImageFileClose(file);
    return;
  }
  size_t next = 0;
  for (auto _ : state) {
    if (ImageFileWriteData(file, frames[next].data()) != kImageErrNone) {
      state.SkipWithError("append failed");
      break;
    }
    next = (next + 1) % frames.size();
  }
  ImageFileClose(file);
  std::remove(path.c_str());
}
BENCHMARK(BM_RecordingAppend)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

// The peer: OpenCV's writer takes BGR rows top row first; the conversion it
// needs is done outside the timed loop.
void BM_Peer_VideoWriterMjpeg(benchmark::State& state) {
  std::vector<cv::Mat> frames;
  for (const auto& rgb : DemoFrames()) {
    cv::Mat bottomUp(kFrameHeight, kFrameWidth, CV_8UC3, const_cast<uint8_t*>(rgb.data()));
    cv::Mat bgr;
    cv::flip(bottomUp, bgr, 0);
    cv::cvtColor(bgr, bgr, cv::COLOR_RGB2BGR);
    frames.push_back(bgr);
  }
  const std::string path = ScratchPath("peer.avi");
  cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 15,
                         cv::Size(kFrameWidth, kFrameHeight));
  if (!writer.isOpened()) {
    state.SkipWithError("OpenCV cannot write Motion JPEG AVI");
    return;
  }
  size_t next = 0;
  for (auto _ : state) {
    writer.write(frames[next]);
    next = (next + 1) % frames.size();
  }
  writer.release();
  std::remove(path.c_str());
}
BENCHMARK(BM_Peer_VideoWriterMjpeg)->Unit(benchmark::kMicrosecond);

}  // namespace
