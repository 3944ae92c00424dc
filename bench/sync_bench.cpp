// vistaro-sync's cost per frame: reading the counter off a 320 x 240 frame
// with its place known (a recording after its first frame) and with a search
// of the whole picture, each stated against FFmpeg decoding the same frame
// as Motion JPEG (timed in the same run); and whether two 30 fps recordings
// of 10 minutes are processed faster than real time: decode plus read per
// frame, times 2 x 30 x 600 frames, against 600 s.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "bench/bench_frames.h"
#include "counter/counter_reader.h"
#include "media/ffmpeg_handles.h"
#include "media/jpeg_writer.h"
#include "synthetic/counter_screen.h"
#include "synthetic/synthetic_camera.h"

namespace {

constexpr double kRecordingSeconds = 600;
constexpr double kFramesPerSecond = 30;

// The counter screen turned 20 degrees, about 190 px wide, lightly blurred
// and noisy, as a webcam films it.
const std::vector<uint8_t>& CounterFrame() {
  static const std::vector<uint8_t> frame = [] {
    SyntheticScene scene;
    scene.paperMinX = scene.paperMinY = 1e6f;
    scene.paperMaxX = scene.paperMaxY = 1e6f + 1;
    scene.blurSigma = 0.6f;
    scene.noiseSigma = 2.0f;
    CounterScreen screen;
    screen.width = 200;
    screen.minX = -100;
    screen.minY = -CounterScreenHeight(screen) / 2;
    screen.number = 4711;
    screen.digits = std::make_shared<const DigitPictures>(DigitPicturesFromArt());
    scene.counterScreen = screen;
    CameraPose pose;
    const float a = 20 * 3.14159265f / 180;
    const float rotation[9] = {std::cos(a), 0, std::sin(a), 0, 1, 0, -std::sin(a), 0, std::cos(a)};
    std::copy(rotation, rotation + 9, pose.rotation);
    std::vector<uint8_t> rgb(static_cast<size_t>(kFrameWidth) * kFrameHeight * 3);
    RenderSyntheticFrame(scene, pose, kFrameWidth, kFrameHeight, rgb.data());
    return rgb;
  }();
  return frame;
}

// FFmpeg's Motion JPEG decoder on the counter frame compressed at quality 85.
class MjpegDecoder {
 public:
  MjpegDecoder() {
    EncodeJpeg(CounterFrame().data(), kFrameWidth, kFrameHeight, 85, &jpeg_);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    context_.reset(codec ? avcodec_alloc_context3(codec) : nullptr);
    if (!context_) return;
    context_->thread_count = 1;
    ready_ = avcodec_open2(context_.get(), codec, nullptr) == 0;
  }
  bool Ready() const { return ready_; }
  bool Decode() {
    packet_->data = jpeg_.data();
    packet_->size = static_cast<int>(jpeg_.size());
    return avcodec_send_packet(context_.get(), packet_.get()) == 0 &&
           avcodec_receive_frame(context_.get(), frame_.get()) == 0;
  }
  // Mean seconds per decode over `count` decodes.
  double SecondsPerDecode(int count) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i)
      Decode();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / count;
  }

 private:
  std::vector<uint8_t> jpeg_;
  CodecHandle context_;
  PacketHandle packet_{av_packet_alloc()};
  FrameHandle frame_{av_frame_alloc()};
  bool ready_ = false;
};

void BM_DecodeMjpegFrame(benchmark::State& state) {
  MjpegDecoder decoder;
  if (!decoder.Ready()) {
    state.SkipWithError("no Motion JPEG decoder");
    return;
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(decoder.Decode());
}
BENCHMARK(BM_DecodeMjpegFrame);

// Reading one frame; counters: the time as a multiple of a decode, and how
// many times faster than real time two 30 fps recordings go (decode + read).
void ReadBenchmark(benchmark::State& state, bool known) {
  const std::vector<uint8_t>& frame = CounterFrame();
  CounterStream stream;
  stream.templates = &BuiltInDigitTemplates();
  if (ReadCounterInStream(&stream, frame.data(), kFrameWidth, kFrameHeight).number != 4711) {
    state.SkipWithError("the counter frame does not read 4711");
    return;
  }
  GreyPicture grey;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    CounterReading reading;
    if (known) {
      reading = ReadCounterInStream(&stream, frame.data(), kFrameWidth, kFrameHeight);
    } else {
      GreyFromFrame(frame.data(), kFrameWidth, kFrameHeight, &grey);
      reading = ReadCounter(grey, BuiltInDigitTemplates(), {});
    }
    benchmark::DoNotOptimize(reading.number);
  }
  const double read =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      std::max<int64_t>(1, state.iterations());
  MjpegDecoder decoder;
  if (!decoder.Ready()) return;
  const double decode = decoder.SecondsPerDecode(500);
  state.counters["x_decode"] = read / decode;
  state.counters["x_realtime_10min_pair"] =
      kRecordingSeconds / (2 * kFramesPerSecond * kRecordingSeconds * (read + decode));
}

void BM_ReadCounter_KnownPlace(benchmark::State& state) {
  ReadBenchmark(state, true);
}
void BM_ReadCounter_Search(benchmark::State& state) {
  ReadBenchmark(state, false);
}
BENCHMARK(BM_ReadCounter_KnownPlace);
BENCHMARK(BM_ReadCounter_Search);

}  // namespace
