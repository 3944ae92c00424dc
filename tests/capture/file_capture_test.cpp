// A video file as a capture device, through the capture layer the shell uses.
#include "capture/file_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "media/frame_reader.h"
#include "tests/run_command.h"
#include "tests/scratch_folder.h"

namespace {

constexpr int kWidth = 32;
constexpr int kHeight = 24;
using Colour = std::vector<int>;
const std::vector<Colour> kFrames = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};

// kFrames as a lossless 15 fps AVI.
std::string MakeClip() {
  const std::string base = ScratchPath("clip");
  std::FILE* raw = std::fopen((base + ".rgb").c_str(), "wb");
  for (const Colour& c : kFrames) {
    for (int i = 0; i < kWidth * kHeight; ++i) {
      for (const int v : c)
        std::fputc(v, raw);
    }
  }
  std::fclose(raw);
  RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 32x24 -r 15 -i '" + base +
             ".rgb' -c:v ffv1 -pix_fmt bgr0 '" + base + ".avi'");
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

// Files that turn bad while they play. Frame k of a 15 fps file is due k / 15 s
// after going live, so however the file fails, grabbing n frames takes at
// least (n - 1) / 15 s: the frame loop can never spin on a broken file. What
// went wrong is said once, as a notice the shell takes, never on stderr by
// the device itself.
class BrokenFileTest : public ::testing::Test {
 protected:
  void SetUp() override { QuietVideoLibraryLog(); }
  void TearDown() override {
    if (object_) CaptureDestroy(object_);
    ClearCaptureDrivers();
  }
  // Connects to `path` and goes live.
  void Play(const std::string& path) {
    std::string error;
    std::unique_ptr<CaptureDriver> file = MakeFileCapture(path, &error);
    ASSERT_NE(file, nullptr) << error;
    RegisterCaptureDriver(std::move(file));
    object_ = CaptureCreate();
    ASSERT_EQ(CaptureConnect(object_, 0), 1);
    ASSERT_EQ(CaptureLive(object_, 1), 1);
  }
  // The results of `count` live grabs, and checks they took their frames' time.
  std::vector<int> Grabs(int count, std::vector<Colour>* colours = nullptr) {
    std::vector<int> results;
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    for (int k = 0; k < count; ++k) {
      results.push_back(CaptureFrame(object_, frame_.data(), kColorModeRgb, 1000));
      if (colours && results.back()) colours->push_back(Centre(frame_));
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GE(seconds, (count - 1) / 15.0 - 0.01);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    return results;
  }
  // Checks that the notices since the last call are one, containing `text`.
  void ExpectOneNotice(const std::string& text) {
    const std::vector<std::string> notices = CaptureTakeNotices(object_);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(text), std::string::npos) << notices[0];
  }
  const ScratchFolder folder_;
  CaptureObject* object_ = nullptr;
  std::vector<uint8_t> frame_ = std::vector<uint8_t>(kWidth * kHeight * 3);
};

// Cut short after its first frames: what remains plays, then the file starts
// over.
TEST_F(BrokenFileTest, AFileCutShortPlaysFromTheStartAgain) {
  const std::string path = folder_ / "cut.avi";
  RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=15 -t 2 -c:v mjpeg '" + path +
             "'");
  std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);  // 13 frames left
  Play(path);
  const std::vector<int> results = Grabs(45);
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 45);
  ExpectOneNotice("; playing from the start");  // three times over, said once
}

// A file emptied while it plays cannot start over: it delivers nothing more,
// each grab waiting out its frame's time.
TEST_F(BrokenFileTest, AFileEmptiedWhileItPlaysDeliversNothingMore) {
  const std::string path = folder_ / "emptied.avi";
  RunCommand("ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=15 -t 0.4 -c:v ffv1 '" + path +
             "'");
  Play(path);
  std::filesystem::resize_file(path, 0);
  const std::vector<int> results = Grabs(20);
  EXPECT_EQ(results.back(), 0);
  EXPECT_LE(std::count(results.begin(), results.end(), 1), 6);
  const std::vector<std::string> notices = CaptureTakeNotices(object_);
  ASSERT_FALSE(notices.empty());
  EXPECT_NE(notices.back().find("; the file delivers no more frames"), std::string::npos)
      << notices.back();
  Grabs(3);
  EXPECT_TRUE(CaptureTakeNotices(object_).empty());
}

// Frames of another size than the first are passed over; the others play.
TEST_F(BrokenFileTest, FramesOfAnotherSizeArePassedOver) {
  const std::string pictures = "'" + (folder_ / "p%d.jpg") + "'";
  RunCommand("ffmpeg -v error -y -f lavfi -i color=red:size=32x24:rate=15 -frames:v 3 " + pictures);
  RunCommand(
      std::string("ffmpeg -v error -y -f lavfi -i color=blue:size=64x48:rate=15 -frames:v 3 ") +
      "-start_number 4 " + pictures);
  const std::string path = folder_ / "sizes.avi";
  RunCommand("ffmpeg -v error -y -framerate 15 -i " + pictures + " -c:v copy '" + path + "'");
  Play(path);
  std::vector<Colour> colours;
  const std::vector<int> results = Grabs(12, &colours);
  EXPECT_EQ(std::count(results.begin(), results.end(), 1), 6);  // 3 of every 6
  for (const Colour& c : colours)
    EXPECT_GT(c[0], 200) << "only the red 32 x 24 frames are delivered";
  ExpectOneNotice(path + ": a frame of 64 x 48, not 32 x 24 as the first");
}

// A file too large to be a camera is refused when it is added.
TEST(FileCaptureLimits, HugeFramesAreRefusedWithTheirSize) {
  const std::string path = ScratchPath("huge.avi");
  RunCommand("ffmpeg -v error -y -f lavfi -i color=gray:size=8200x16:rate=15 -frames:v 1 " +
             std::string("-c:v mjpeg -pix_fmt yuvj420p '") + path + "'");
  std::string error;
  EXPECT_EQ(MakeFileCapture(path, &error), nullptr);
  EXPECT_NE(error.find("8200 x 16"), std::string::npos) << error;
  std::remove(path.c_str());
}

}  // namespace
