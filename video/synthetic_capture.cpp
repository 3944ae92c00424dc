#include "video/synthetic_capture.h"

#include <chrono>
#include <thread>
#include <vector>

#include "app/gui_toolkit.h"
#include "geometry/line_model.h"
#include "video/synthetic_camera.h"

namespace {

using Clock = std::chrono::steady_clock;

class SyntheticCapture : public CaptureDriver {
 public:
  explicit SyntheticCapture(std::vector<LineSegment> lines) : scene_(DemoScene(std::move(lines))) {}
  std::string Name() const override { return "Vistaro synthetic camera"; }
  std::vector<CaptureFormat> Formats() const override {
    return {{320, 240, "RGB3"}, {640, 480, "RGB3"}, {160, 120, "RGB3"}};
  }
  bool Open() override {
    open_ = true;
    start_ = Clock::now();
    frame_ = 0;
    return true;
  }
  void Close() override {
    running_ = false;
    open_ = false;
  }
  int CurrentFormat() const override { return open_ ? format_ : -1; }
  bool SetFormat(int index) override {
    if (index < 0 || index >= static_cast<int>(Formats().size())) return false;
    format_ = index;
    return true;
  }
  bool Start() override {
    if (!open_) return false;
    running_ = true;
    return true;
  }
  void Stop() override { running_ = false; }
  // Frame k is due k/30 s after connection: a caller asking faster waits, one
  // asking slower (or after a pause) gets the frame of the moment (frames are
  // skipped, as a camera's are).
  bool Grab(uint8_t* rgb, int timeoutMs) override {
    if (!running_) return false;
    const auto due = start_ + std::chrono::microseconds(frame_ * 1000000LL / kDemoFramesPerSecond);
    const auto now = Clock::now();
    if (due > now) {
      if (timeoutMs >= 0 && due - now > std::chrono::milliseconds(timeoutMs)) return false;
      std::this_thread::sleep_until(due);
    } else {
      frame_ = std::chrono::duration_cast<std::chrono::microseconds>(now - start_).count() *
               kDemoFramesPerSecond / 1000000;
    }
    const CaptureFormat f = Formats()[format_];
    RenderSyntheticFrame(scene_, DemoCameraPose(frame_, f.width), f.width, f.height, rgb,
                         static_cast<uint32_t>(frame_));
    ++frame_;
    return true;
  }
  std::vector<std::string> Dialogs() const override { return {"Video Format"}; }
  // "Video Format": the frame sizes it can render, the current one chosen.
  // Cancelling changes nothing.
  bool ShowDialog(int index, void*) override {
    if (index != 0) return false;
    const std::vector<CaptureFormat> formats = Formats();
    std::vector<std::string> texts;
    for (const CaptureFormat& f : formats) {
      texts.push_back(std::to_string(f.width) + " x " + std::to_string(f.height));
    }
    std::vector<const char*> items;
    for (const std::string& t : texts)
      items.push_back(t.c_str());
    const int choice = IupListDialog(1, "Video Format", static_cast<int>(items.size()),
                                     items.data(), format_ + 1, 20, 10, nullptr);
    return choice < 0 || SetFormat(choice);
  }

 private:
  SyntheticScene scene_;
  bool open_ = false;
  bool running_ = false;
  int format_ = 0;
  Clock::time_point start_;
  long long frame_ = 0;
};

}  // namespace

SyntheticScene DemoScene(std::vector<LineSegment> lines) {
  SyntheticScene scene;
  scene.lines = std::move(lines);
  scene.blurSigma = 0.5f;
  scene.noiseSigma = 1.5f;
  return scene;
}

CameraPose DemoCameraPose(long long frame, int width) {
  // The path is drawn for 320 x 240; other sizes see the same view scaled.
  CameraPose pose = CameraPathPose(CameraPath{}, static_cast<double>(frame) / kDemoFramesPerSecond);
  pose.focal *= static_cast<float>(width) / 320.0f;
  return pose;
}

std::unique_ptr<CaptureDriver> MakeSyntheticCapture(const std::string& modelFile) {
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(modelFile.c_str(), lines);
  if (count <= 0) return nullptr;
  return std::make_unique<SyntheticCapture>(std::vector<LineSegment>(lines, lines + count));
}
