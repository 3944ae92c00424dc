#include "capture/file_capture.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "media/frame_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

// The largest picture side a file may have as a camera: beyond this, the
// channel's picture buffers alone would take gigabytes.
constexpr int kMaxFileFrameSide = 8192;

class FileCapture : public CaptureDriver {
 public:
  FileCapture(std::string path, int width, int height, double fps)
      : path_(std::move(path)), width_(width), height_(height), fps_(fps > 0 ? fps : 25.0) {}

  std::string Name() const override {
    const size_t slash = path_.rfind('/');
    return "Video file " + (slash == std::string::npos ? path_ : path_.substr(slash + 1));
  }
  std::vector<CaptureFormat> Formats() const override { return {{width_, height_, "RGB3"}}; }
  // The file stays open while connected, so stopping pauses it: going live
  // again plays on from where it stopped, and one-frame capture steps
  // through it frame by frame.
  bool Open() override {
    if (reader_) return true;
    std::string error;
    auto reader = std::make_unique<FrameReader>();
    if (!reader->Open(path_, &error)) return false;
    reader_ = std::move(reader);
    frame_ = 0;
    return true;
  }
  void Close() override {
    Stop();
    reader_.reset();
    failed_ = false;
  }
  int CurrentFormat() const override { return reader_ ? 0 : -1; }
  bool SetFormat(int index) override { return index == 0; }
  bool Start() override {
    if (!reader_) return false;
    running_ = true;
    start_ = Clock::now() - std::chrono::microseconds(static_cast<long long>(frame_ * 1e6 / fps_));
    return true;
  }
  void Stop() override { running_ = false; }
  // Frame k is due k / fps of playing time after the start (time stopped
  // does not count); at the end the file starts over. A file that turns bad
  // part way (cut short, a corrupt packet) also starts over, and one that
  // cannot be read at all any more stops delivering; frames whose size differs
  // from the first are passed over. Each of these is said once (a notice for
  // the shell to show), and a grab never returns before the frame's time, so
  // a failing file cannot make the frame loop spin.
  bool Grab(uint8_t* rgb, int timeoutMs) override {
    if (!running_) return false;
    if (failed_) {
      WaitFor(FramePeriod(), timeoutMs);
      return false;
    }
    const auto due =
        start_ + std::chrono::microseconds(static_cast<long long>(frame_ * 1e6 / fps_));
    const auto now = Clock::now();
    if (due > now) {
      if (timeoutMs >= 0 && due - now > std::chrono::milliseconds(timeoutMs)) return false;
      std::this_thread::sleep_until(due);
    }
    int width = 0;
    int height = 0;
    std::string error;
    ReadStatus status = reader_->Next(&picture_, &width, &height, &error);
    if (status != ReadStatus::Frame) {
      if (status == ReadStatus::Error) SayOnce(&saidBroken_, error + "; playing from the start");
      error.clear();
      status = reader_->Open(path_, &error) ? reader_->Next(&picture_, &width, &height, &error)
                                            : ReadStatus::Error;
      if (status != ReadStatus::Frame) {
        failed_ = true;
        SayOnce(&saidFailed_, (error.empty() ? path_ + ": no frames" : error) +
                                  "; the file delivers no more frames");
        return false;
      }
    }
    ++frame_;
    if (width != width_ || height != height_) {
      SayOnce(&saidSize_, path_ + ": a frame of " + std::to_string(width) + " x " +
                              std::to_string(height) + ", not " + std::to_string(width_) + " x " +
                              std::to_string(height_) +
                              " as the first: such frames are passed over");
      return false;
    }
    std::memcpy(rgb, picture_.data(), picture_.size());
    return true;
  }
  std::vector<std::string> TakeNotices() override {
    std::vector<std::string> notices;
    notices.swap(notices_);
    return notices;
  }

 private:
  std::string path_;
  int width_;
  int height_;
  double fps_;
  bool running_ = false;
  std::unique_ptr<FrameReader> reader_;  // set while connected
  std::vector<uint8_t> picture_;
  Clock::time_point start_;
  long long frame_ = 0;
  bool failed_ = false;  // unreadable even from the start: delivers nothing
  bool saidBroken_ = false;
  bool saidFailed_ = false;
  bool saidSize_ = false;
  std::vector<std::string> notices_;

  std::chrono::microseconds FramePeriod() const {
    return std::chrono::microseconds(static_cast<long long>(1e6 / fps_));
  }
  static void WaitFor(std::chrono::microseconds period, int timeoutMs) {
    if (timeoutMs >= 0)
      period = std::min<std::chrono::microseconds>(period, std::chrono::milliseconds(timeoutMs));
    std::this_thread::sleep_for(period);
  }
  void SayOnce(bool* said, const std::string& message) {
    if (*said) return;
    *said = true;
    notices_.push_back(message);
  }
};

}  // namespace

std::unique_ptr<CaptureDriver> MakeFileCapture(const std::string& path, std::string* error) {
  FrameReader reader;
  if (!reader.Open(path, error)) return nullptr;
  std::vector<uint8_t> first;
  int width = 0;
  int height = 0;
  if (reader.Next(&first, &width, &height, error) != ReadStatus::Frame) {
    if (error->empty()) *error = path + ": no frames";
    return nullptr;
  }
  if (width > kMaxFileFrameSide || height > kMaxFileFrameSide) {
    *error = path + ": frames of " + std::to_string(width) + " x " + std::to_string(height) +
             " are too large for a capture device (at most " + std::to_string(kMaxFileFrameSide) +
             " x " + std::to_string(kMaxFileFrameSide) + ")";
    return nullptr;
  }
  return std::make_unique<FileCapture>(path, width, height, reader.FramesPerSecond());
}
