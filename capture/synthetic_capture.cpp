#include "capture/synthetic_capture.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "geometry/line_model.h"
#include "synthetic/synthetic_camera.h"

using Clock = std::chrono::steady_clock;

struct DemoRigState {
  DemoRigSettings settings;
  const std::atomic<int>* counter = nullptr;
  Clock::time_point start;
  // Set once the counter has been seen past its first number: from then on
  // the screen shows the number drawn last.
  std::atomic<bool> counterHasDrawn{false};
  mutable std::mutex mutex;  // guards delivered
  DemoFrameTruth delivered[2];
};

namespace {

const std::vector<CaptureFormat> kFormats = {
    {320, 240, "RGB3"}, {640, 480, "RGB3"}, {160, 120, "RGB3"}};

// Frames are rendered on the device's own thread ("demo camera"), as a real
// camera exposes while the program works: the program's main thread only
// copies them, and the rendering's cost shows apart from the program's.
//
// The single demo camera's clock starts when it is connected; a rig
// camera's runs from the rig's start.
class SyntheticCapture : public CaptureDriver {
 public:
  SyntheticCapture(std::vector<LineSegment> lines, double k1, double k2)
      : scene_(DemoScene(std::move(lines))), k1_(k1), k2_(k2) {}
  SyntheticCapture(std::vector<LineSegment> lines, std::shared_ptr<const DigitPictures> digits,
                   std::shared_ptr<DemoRigState> rig, RigSide side)
      : scene_(RigScene(std::move(lines), std::move(digits), side)),
        rig_(std::move(rig)),
        side_(side),
        clock_(rig_->settings.clocks[static_cast<int>(side)]) {}
  ~SyntheticCapture() override { Stop(); }
  std::string Name() const override {
    if (!rig_) return "Vistaro synthetic camera";
    return side_ == RigSide::kLeft ? "Demo camera (left)" : "Demo camera (right)";
  }
  std::vector<CaptureFormat> Formats() const override { return kFormats; }
  bool Open() override {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    latestFrame_ = -1;
    delivered_ = -1;
    if (rig_) {
      // Frames due before the connection are gone.
      start_ = rig_->start;
      latestFrame_ = DemoFrameAt(clock_, MicrosSince(start_));
      delivered_ = latestFrame_;
    } else {
      start_ = Clock::now();
    }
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
    if (rig_) {
      std::lock_guard<std::mutex> rigLock(rig_->mutex);
      rig_->delivered[static_cast<int>(side_)] = latestTruth_;
    }
    return true;
  }
  std::vector<std::string> Dialogs() const override { return {"Video Format"}; }
  // "Video Format": the frame sizes it can render, the current one chosen,
  // and last the hand: "Cover the pattern" holds it over the pattern from
  // the next frame on, "Uncover the pattern" takes it away; either keeps the
  // size.
  bool DialogChoices(int index, CaptureChoices* choices) override {
    if (index != 0) return false;
    for (const CaptureFormat& f : Formats()) {
      choices->entries.push_back(std::to_string(f.width) + " x " + std::to_string(f.height));
    }
    choices->entries.push_back(Covered() ? "Uncover the pattern" : "Cover the pattern");
    choices->current = CurrentFormat();
    choices->columns = 20;
    return true;
  }
  bool ApplyDialogChoice(int index, int choice) override {
    if (index != 0) return false;
    if (choice == static_cast<int>(Formats().size())) {
      std::lock_guard<std::mutex> lock(mutex_);
      covered_ = !covered_;
      return true;
    }
    return SetFormat(choice);
  }

 private:
  bool Covered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return covered_;
  }

  static long long MicrosSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  }

  // The number on the screen now: read once, at the exposure.
  int ReadCounter() const {
    const int next = rig_->counter->load();
    if (next != 0) rig_->counterHasDrawn.store(true);
    return ShownCounterNumber(next, rig_->counterHasDrawn.load());
  }

  // Frame k is due at its time on the camera's clock (k / 30 s after
  // connection for the single camera); a frame that is late is skipped for
  // the one of the moment, as a camera's are, and a dropped one is never
  // delivered: the next comes at its own time.
  void Render() {
    pthread_setname_np(pthread_self(), "demo camera");
    std::vector<uint8_t> rgb;
    SyntheticScene scene = scene_;
    std::unique_lock<std::mutex> lock(mutex_);
    long long next = latestFrame_ + 1;
    while (running_) {
      const auto due = start_ + std::chrono::microseconds(DemoFrameDueMicros(clock_, next));
      if (changed_.wait_until(lock, due, [this] { return !running_; })) break;
      const long long k = std::max(next, DemoFrameAt(clock_, MicrosSince(start_)));
      next = k + 1;
      DemoFrameTruth truth;
      if (rig_) {
        const DemoRigSettings& settings = rig_->settings;
        if (DemoFrameDropped(settings.dropProbability, settings.dropSeed, side_, k)) continue;
        truth.frame = k;
        truth.number = ReadCounter();
        truth.exposureMs = static_cast<double>(MicrosSince(start_)) / 1000.0;
        scene.counterScreen->number = truth.number;
      }
      const int format = format_;
      const bool covered = covered_;
      const CaptureFormat& f = kFormats[format];
      lock.unlock();
      rgb.resize(static_cast<size_t>(f.width) * f.height * 3);
      CameraPose pose = rig_ ? RigCameraPose(side_, DemoFrameDueMicros(clock_, k) / 1e6, f.width)
                             : DemoCameraPose(k, f.width);
      pose.k1 = static_cast<float>(k1_);
      pose.k2 = static_cast<float>(k2_);
      RenderSyntheticFrame(scene, pose, f.width, f.height, rgb.data(), static_cast<uint32_t>(k));
      if (covered) CoverPatternWithHand(scene, pose, f.width, f.height, rgb.data());
      lock.lock();
      latest_.swap(rgb);
      latestFrame_ = k;
      latestFormat_ = format;
      latestTruth_ = truth;
      changed_.notify_all();
    }
  }

  const SyntheticScene scene_;
  const double k1_ = 0, k2_ = 0;             // the lens: 0, 0 a pinhole
  const std::shared_ptr<DemoRigState> rig_;  // the rig the camera belongs to, if any
  const RigSide side_ = RigSide::kLeft;
  const DemoClock clock_;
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
  DemoFrameTruth latestTruth_;   // what it showed (rig cameras)
  long long delivered_ = -1;     // the index Grab gave last
  std::thread thread_;
};

}  // namespace

std::unique_ptr<CaptureDriver> MakeSyntheticCapture(const std::string& modelFile, double k1,
                                                    double k2) {
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(modelFile.c_str(), lines);
  if (count <= 0) return nullptr;
  return std::make_unique<SyntheticCapture>(std::vector<LineSegment>(lines, lines + count), k1, k2);
}

DemoRigCaptures MakeDemoRigCaptures(const std::string& modelFile, const DemoRigSettings& settings,
                                    const std::atomic<int>& counter) {
  DemoRigCaptures rig;
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(modelFile.c_str(), lines);
  if (count <= 0) return rig;
  rig.state = std::make_shared<DemoRigState>();
  rig.state->settings = settings;
  rig.state->counter = &counter;
  const std::vector<LineSegment> model(lines, lines + count);
  // The screen shows our digit art, the pictures the counter window's files
  // are made of.
  const auto digits = std::make_shared<const DigitPictures>(DigitPicturesFromArt());
  rig.left = std::make_unique<SyntheticCapture>(model, digits, rig.state, RigSide::kLeft);
  rig.right = std::make_unique<SyntheticCapture>(model, digits, rig.state, RigSide::kRight);
  rig.state->start = Clock::now();
  return rig;
}

DemoFrameTruth LastDeliveredDemoFrame(const DemoRigState& state, RigSide side) {
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.delivered[static_cast<int>(side)];
}
