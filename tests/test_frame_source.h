// A capture device for tests: fixed formats and frames made on request, with
// a switch to stop delivering.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "capture/capture.h"

class TestFrameSource : public CaptureDriver {
 public:
  explicit TestFrameSource(std::string name,
                           std::vector<CaptureFormat> formats = {{320, 240, "RGB3"}})
      : name_(std::move(name)), formats_(std::move(formats)) {}

  std::string Name() const override { return name_; }
  std::vector<CaptureFormat> Formats() const override { return formats_; }
  bool Open() override { return open_ = true; }
  void Close() override { open_ = false; }
  int CurrentFormat() const override { return open_ ? format_ : -1; }
  bool SetFormat(int index) override {
    format_ = index;
    return true;
  }
  bool Start() override { return running_ = open_; }
  void Stop() override {
    if (onStop) onStop();  // a camera that takes its time, or never stops
    running_ = false;
  }
  // Frame k: `picture` when set, else every byte (k + valueOffset) mod 256.
  bool Grab(uint8_t* rgb, int) override {
    if (!running_ || !delivering) return false;
    const CaptureFormat& f = formats_[format_];
    const size_t bytes = static_cast<size_t>(f.width) * f.height * 3;
    const uint8_t value = static_cast<uint8_t>(frames++ + valueOffset);
    if (picture.size() == bytes) {
      std::copy(picture.begin(), picture.end(), rgb);
    } else {
      std::fill(rgb, rgb + bytes, value);
    }
    return true;
  }
  bool running() const { return running_; }

  std::atomic<bool> delivering{true};
  std::function<void()> onStop;
  std::vector<uint8_t> picture;
  int frames = 0;
  int valueOffset = 10;

 private:
  std::string name_;
  std::vector<CaptureFormat> formats_;
  bool open_ = false;
  bool running_ = false;
  int format_ = 0;
};
