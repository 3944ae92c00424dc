/*
 * Plays a video file as a capture device, paced by its frame rate and looping at its end.
 * MakeFileCapture decodes one frame to learn the size; the device then opens a reader of its own
 * in Start, which needs Open first. Stop drops that reader, after which Grab returns false.
 */
#include "video/file_capture.h"

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "video/frame_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

class FileCapture : public CaptureDriver {
 public:
  // A rate of 0 or less becomes 25, since Grab divides by it.
  FileCapture(std::string path, int width, int height, double fps)
      : path_(std::move(path)), width_(width), height_(height), fps_(fps > 0 ? fps : 25.0) {}

  std::string Name() const override {
    const size_t slash = path_.rfind('/');
    return "Video file " + (slash == std::string::npos ? path_ : path_.substr(slash + 1));
  }
  std::vector<CaptureFormat> Formats() const override { return {{width_, height_, "RGB3"}}; }
  bool Open() override {
    open_ = true;
    return true;
  }
  void Close() override {
    Stop();
    open_ = false;
  }
  int CurrentFormat() const override { return open_ ? 0 : -1; }
  bool SetFormat(int index) override { return index == 0; }
  bool Start() override {
    if (!open_) return false;
    std::string error;
    reader_ = std::make_unique<FrameReader>();
    if (!reader_->Open(path_, &error)) return false;
    start_ = Clock::now();
    // Reset together with start_, as due times are counted from both.
    frame_ = 0;
    return true;
  }
  void Stop() override { reader_.reset(); }
  // Frame k is due k / fps after the start; at the end the file starts over.
  bool Grab(uint8_t* rgb, int timeoutMs) override {
    if (!reader_) return false;
    // Computed from the start rather than step by step, so rounding does not add up: at 25 fps,
    // frame 50 is due after 2,000,000 microseconds.
    const auto due =
        start_ + std::chrono::microseconds(static_cast<long long>(frame_ * 1e6 / fps_));
    const auto now = Clock::now();
    if (due > now) {
      // Gives up at once instead of sleeping out the timeout; frame_ is unchanged, so the next
      // call waits for the same frame. A negative timeout waits as long as needed.
      if (timeoutMs >= 0 && due - now > std::chrono::milliseconds(timeoutMs)) return false;
      std::this_thread::sleep_until(due);
    }
    int width = 0;
    int height = 0;
    std::string error;
    ReadStatus status = reader_->Next(&picture_, &width, &height, &error);
    // frame_ keeps counting across the restart, so the pacing continues without a jump.
    if (status == ReadStatus::End) {
      if (!reader_->Open(path_, &error)) return false;
      status = reader_->Next(&picture_, &width, &height, &error);
    }
    // The caller knows only the size from Formats, so a larger picture would overrun its buffer.
    if (status != ReadStatus::Frame || width != width_ || height != height_) return false;
    std::memcpy(rgb, picture_.data(), picture_.size());
    ++frame_;
    return true;
  }

 private:
  std::string path_;
  int width_;
  int height_;
  double fps_;
  bool open_ = false;
  std::unique_ptr<FrameReader> reader_;
  std::vector<uint8_t> picture_;
  Clock::time_point start_;
  long long frame_ = 0;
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
  return std::make_unique<FileCapture>(path, width, height, reader.FramesPerSecond());
}
