// A video file as a capture device, through the capture layer the shell uses.
#include "video/file_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/run_command.h"
#include "video/capture.h"

namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 24;
using Colour = std::vector<int>;
const std::vector<Colour> kFrames = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// kFrames as a lossless 15 fps AVI.
std::string MakeClip() {
  const std::string base = "/tmp/vistaro_file_capture_" + std::to_string(getpid());
  std::FILE* raw = std::fopen((base + ".rgb").c_str(), "wb");
  for (const Colour& c : kFrames) {
    for (int i = 0; i < kWidth * kHeight; ++i) {
      for (const int v : c)
        std::fputc(v, raw);
    }
  }
  std::fclose(raw);
  RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 32x24 -r 15 -i " + base +
             ".rgb -c:v ffv1 -pix_fmt bgr0 " + base + ".avi");
  std::remove((base + ".rgb").c_str());
  return base + ".avi";
}

Colour Centre(const std::vector<uint8_t>& rgb) {
  const uint8_t* p = &rgb[(static_cast<size_t>(kHeight / 2) * kWidth + kWidth / 2) * 3];
  return {p[0], p[1], p[2]};
}

class FileCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = MakeClip();
    std::string error;
    std::unique_ptr<CaptureDriver> file = MakeFileCapture(path_, &error);
    ASSERT_NE(file, nullptr) << error;
    RegisterCaptureDriver(std::move(file));
    object_ = CaptureCreate();
    ASSERT_EQ(CaptureConnect(object_, 0), 1);
  }
  void TearDown() override {
    CaptureDestroy(object_);
    ClearCaptureDrivers();
    std::remove(path_.c_str());
  }
  std::string path_;
  CaptureObject* object_ = nullptr;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(kWidth * kHeight * 3);
};

// One-frame capture stops the file between frames: each capture is the next
// frame, and the file starts over after its last.
TEST_F(FileCaptureTest, OneFrameCaptureStepsThroughTheFile) {
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(CaptureOneFrame(object_, frame_.data(), kColorModeRgb), 1);
    EXPECT_EQ(Centre(frame_), kFrames[k % 3]) << "capture " << k;
  }
}

// Stopping pauses: live capture plays on from the frame after the last one
// taken, at once rather than after the time spent stopped.
TEST_F(FileCaptureTest, LiveCapturePlaysOnFromWhereItStopped) {
  ASSERT_EQ(CaptureOneFrame(object_, frame_.data(), kColorModeRgb), 1);
  ASSERT_EQ(CaptureLive(object_, 1), 1);
  ASSERT_EQ(CaptureFrame(object_, frame_.data(), kColorModeRgb, 1000), 1);
  EXPECT_EQ(Centre(frame_), kFrames[1]);
  ASSERT_EQ(CaptureLive(object_, 0), 1);
  ASSERT_EQ(CaptureLive(object_, 1), 1);
  ASSERT_EQ(CaptureFrame(object_, frame_.data(), kColorModeRgb, 1000), 1);
  EXPECT_EQ(Centre(frame_), kFrames[2]);
}

}  // namespace
