// The per-frame entry: what it always does, what tracking adds, bad frames.
#include <gtest/gtest.h>

#include "tests/tracker/test_support.h"

namespace {

// Feeds small synthetic RGB pictures through ProcessLeftFrame and checks both the returned view
// and the global trackerState. The fixture initialises the tracker at 320x240 with a model, and
// each test then plants state or initialises or shuts down again before processing a frame. Values
// planted in trackerState show whether a frame ran the tracking step or left the lock alone.
constexpr int kW = 320;
constexpr int kH = 240;

std::vector<uint8_t> RgbFrame(uint8_t level) {
  return std::vector<uint8_t>(static_cast<size_t>(kW) * kH * 3, level);
}

// One pixel of the given RGB level on white.
std::vector<uint8_t> DotFrame(int x, int y, uint8_t level) {
  std::vector<uint8_t> f = RgbFrame(255);
  for (int c = 0; c < 3; ++c)
    f[(y * kW + x) * 3 + c] = level;
  return f;
}

class PipelineTest : public TrackerTest {
 protected:
  void SetUp() override {
    TrackerTest::SetUp();
    TrackerInit(kW, kH, SourcePath("modelo.mdl").c_str());
    // 99 is neither black nor a value the tests expect, so a pixel the call failed to write shows
    // up.
    processed_ = RgbFrame(99);
  }
  // Only raw pointers reach the tracker, so a caller passing another width and height must first
  // resize processed_ to match.
  void Process(const std::vector<uint8_t>& frame, int tracking, float value1 = 25.0f,
               int width = kW, int height = kH) {
    const int flags[3] = {tracking, 1, 0};
    ProcessLeftFrame(width, height, frame.data(), flags, value1, processed_.data());
  }
  uint8_t Processed(int x, int y, int c = 0) const { return processed_[(y * kW + x) * 3 + c]; }
  std::vector<uint8_t> processed_;
};

// The dot's response of 25 survives a threshold of 25, so equality passes. 25.99 must truncate to
// 25, since rounding to 26 would blank the dot. A negative value acts like 25 here, and 1e30 must
// hide the dot rather than overflow into a low threshold.
TEST_F(PipelineTest, ThresholdIsTheValuatorTruncated) {
  // Grey 51 at one pixel (RGB 204): response 8 x 51 / 16 = 25.5 -> 25.
  const std::vector<uint8_t> frame = DotFrame(100, 100, 204);
  const struct {
    float value1;
    uint8_t shown;
  } cases[] = {{25.7f, 25}, {25.0f, 25}, {25.99f, 25}, {26.0f, 0}, {-3.5f, 25}, {1e30f, 0}};
  for (const auto& c : cases) {
    Process(frame, 0, c.value1);
    EXPECT_EQ(Processed(100, 100), c.shown) << c.value1;
    EXPECT_EQ(Processed(100, 100, 2), c.shown) << c.value1;
  }
}

TEST_F(PipelineTest, TrackingOffStillShowsEdgesAndFreezesTheLock) {
  trackerState.segmentCount = 3;
  trackerState.trackedFrameCount = 5;
  Process(DotFrame(50, 60, 0), 0);
  // Black on white gives 8 x 255 / 16 = 127.5, stored as 127.
  EXPECT_EQ(Processed(50, 60), 127);
  EXPECT_EQ(Processed(10, 10), 0);
  EXPECT_EQ(trackerState.segmentCount, 3);
  EXPECT_EQ(trackerState.trackedFrameCount, 5);
  EXPECT_EQ(trackerState.showGrid, 1);
  EXPECT_EQ(trackerState.showLines, 0);
  // Tracking on: an empty picture detects nothing.
  Process(RgbFrame(255), 1);
  EXPECT_EQ(trackerState.segmentCount, 0);
}

TEST_F(PipelineTest, SecondInitKeepsThePictureBuffers) {
  const uint8_t* gray = trackerState.grayImage.data();
  const uint8_t* edge = trackerState.edgeImage.data();
  const uint8_t* labels = trackerState.segmentLabels.data();
  TrackerInit(kW, kH, SourcePath("modelo.mdl").c_str());
  EXPECT_EQ(trackerState.grayImage.data(), gray);
  EXPECT_EQ(trackerState.edgeImage.data(), edge);
  EXPECT_EQ(trackerState.segmentLabels.data(), labels);
}

TEST_F(PipelineTest, FramesOfAnotherSizeAreRejectedWithABlackView) {
  Process(DotFrame(50, 60, 0), 0);
  const std::vector<uint8_t> edgeBefore = trackerState.edgeImage;
  trackerState.segmentCount = 4;
  std::vector<uint8_t> small(160 * 120 * 3, 0);
  processed_.assign(160 * 120 * 3, 99);
  // Tracking is on, so the planted count of 4 can survive only because the frame is rejected
  // before detection.
  Process(small, 1, 25.0f, 160, 120);
  EXPECT_EQ(processed_, std::vector<uint8_t>(160 * 120 * 3, 0));
  EXPECT_EQ(trackerState.edgeImage, edgeBefore);
  EXPECT_EQ(trackerState.segmentCount, 4);
}

TEST_F(PipelineTest, BeforeInitAndAfterShutdownNothingIsTouched) {
  TrackerShutdown();
  Process(DotFrame(50, 60, 0), 1);
  // The view is still written: its 99s turn black.
  EXPECT_EQ(processed_, RgbFrame(0));
}

TEST_F(PipelineTest, MissingModelKeepsTheEdgeViewAndNeverLocks) {
  TrackerInit(kW, kH, ScratchPath("absent.mdl").c_str());
  EXPECT_FALSE(SegmentDetectorReady());
  std::vector<uint8_t> frame = RgbFrame(255);
  for (int x = 20; x < 300; ++x) {
    for (int y : {40, 80, 120, 160, 200}) {
      for (int c = 0; c < 3; ++c)
        frame[(y * kW + x) * 3 + c] = 0;
    }
  }
  Process(frame, 1);
  EXPECT_EQ(trackerState.segmentCount, 0);
  EXPECT_GT(Processed(100, 80), 0);
}

}  // namespace
