#include "video/synthetic_capture.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "app/gui_toolkit.h"
#include "geometry/line_model.h"
#include "video/synthetic_camera.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::vector<CaptureFormat> kFormats = {
    {320, 240, "RGB3"}, {640, 480, "RGB3"}, {160, 120, "RGB3"}};

// Frames are rendered on the device's own thread ("demo camera"), as a real
// camera exposes while the program works: the program's main thread only
// copies them, and the rendering's cost shows apart from the program's.
class SyntheticCapture : public CaptureDriver {
 public:
  explicit SyntheticCapture(std::vector<LineSegment> lines) : scene_(DemoScene(std::move(lines))) {}
  ~SyntheticCapture() override { Stop(); }
  std::string Name() const override { return "Vistaro synthetic camera"; }
  std::vector<CaptureFormat> Formats() const override { return kFormats; }
  bool Open() override {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    start_ = Clock::now();
    latestFrame_ = -1;
    delivered_ = -1;
    return true;
  }
  void Close() override {
    Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  int CurrentFormat() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_ ? format_ : -1;
  }
  bool SetFormat(int index) override {
    if (index < 0 || index >= static_cast<int>(kFormats.size())) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    format_ = index;
    return true;
  }
  bool Start() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    if (!running_) {
      running_ = true;
      thread_ = std::thread([this] { Render(); });
    }
    return true;
  }
  void Stop() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      running_ = false;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  // The newest frame not yet delivered, waiting for it up to timeoutMs.
  bool Grab(uint8_t* rgb, int timeoutMs) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto fresh = [this] {
      return !running_ || (latestFrame_ > delivered_ && latestFormat_ == format_);
    };
    if (timeoutMs < 0) {
      changed_.wait(lock, fresh);
    } else if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), fresh)) {
      return false;
    }
    if (!running_) return false;
    std::copy(latest_.begin(), latest_.end(), rgb);
    delivered_ = latestFrame_;
    return true;
  }
  std::vector<std::string> Dialogs() const override { return {"Video Format"}; }
  // "Video Format": the frame sizes it can render, the current one chosen,
  // and last the hand: "Cover the pattern" holds it over the pattern from
  // the next frame on, "Uncover the pattern" takes it away; either keeps the
  // size. Cancelling changes nothing.
  bool ShowDialog(int index, void*) override {
    if (index != 0) return false;
    const std::vector<CaptureFormat> formats = Formats();
    std::vector<std::string> texts;
    for (const CaptureFormat& f : formats) {
      texts.push_back(std::to_string(f.width) + " x " + std::to_string(f.height));
    }
    texts.push_back(Covered() ? "Uncover the pattern" : "Cover the pattern");
    std::vector<const char*> items;
    for (const std::string& t : texts)
      items.push_back(t.c_str());
    const int choice = IupListDialog(1, "Video Format", static_cast<int>(items.size()),
                                     items.data(), CurrentFormat() + 1, 20, 10, nullptr);
    if (choice == static_cast<int>(formats.size())) {
      std::lock_guard<std::mutex> lock(mutex_);
      covered_ = !covered_;
      return true;
    }
    return choice < 0 || SetFormat(choice);
  }

 private:
  bool Covered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return covered_;
  }

  // Frame k is due k / 30 s after connection; a frame that is late is
  // skipped for the one of the moment, as a camera's are.
  void Render() {
    pthread_setname_np(pthread_self(), "demo camera");
    std::vector<uint8_t> rgb;
    std::unique_lock<std::mutex> lock(mutex_);
    long long next = latestFrame_ + 1;
    while (running_) {
      const auto due = start_ + std::chrono::microseconds(next * 1000000LL / kDemoFramesPerSecond);
      if (changed_.wait_until(lock, due, [this] { return !running_; })) break;
      const long long now =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start_).count() *
          kDemoFramesPerSecond / 1000000;
      const long long k = std::max(next, now);
      const int format = format_;
      const bool covered = covered_;
      const CaptureFormat& f = kFormats[format];
      lock.unlock();
      rgb.resize(static_cast<size_t>(f.width) * f.height * 3);
      const CameraPose pose = DemoCameraPose(k, f.width);
      RenderSyntheticFrame(scene_, pose, f.width, f.height, rgb.data(), static_cast<uint32_t>(k));
      if (covered) CoverPatternWithHand(scene_, pose, f.width, f.height, rgb.data());
      lock.lock();
      latest_.swap(rgb);
      latestFrame_ = k;
      latestFormat_ = format;
      changed_.notify_all();
      next = k + 1;
    }
  }

  const SyntheticScene scene_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  bool open_ = false;
  bool running_ = false;
  int format_ = 0;
  bool covered_ = false;  // a hand over the pattern
  Clock::time_point start_;
  std::vector<uint8_t> latest_;  // the newest frame, packed RGB bottom row first
  long long latestFrame_ = -1;   // its index, -1 before the first
  int latestFormat_ = -1;        // the format it was rendered in
  long long delivered_ = -1;     // the index Grab gave last
  std::thread thread_;
};

}  // namespace

std::unique_ptr<CaptureDriver> MakeSyntheticCapture(const std::string& modelFile) {
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(modelFile.c_str(), lines);
  if (count <= 0) return nullptr;
  return std::make_unique<SyntheticCapture>(std::vector<LineSegment>(lines, lines + count));
}
