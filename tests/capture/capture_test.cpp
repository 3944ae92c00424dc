// The capture layer's bookkeeping, driven by test devices.
#include <gtest/gtest.h>

#include <utility>

#include "capture/channel_step.h"
#include "tests/test_frame_source.h"

namespace {

class CaptureTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearCaptureDrivers(); }
  TestFrameSource* Add(const std::string& name,
                       std::vector<CaptureFormat> formats = {{320, 240, "RGB3"}}) {
    auto source = std::make_unique<TestFrameSource>(name, std::move(formats));
    TestFrameSource* raw = source.get();
    RegisterCaptureDriver(std::move(source));
    return raw;
  }
};

TEST_F(CaptureTest, NoDeviceNoCaptureObject) {
  EXPECT_EQ(CaptureCreate(), nullptr);
  EXPECT_EQ(CaptureDeviceCount(), 0);
  EXPECT_EQ(CaptureConnect(nullptr, -1), -1);
  EXPECT_EQ(CaptureLive(nullptr, -1), 0);
}

// Two channels on one camera would share one stream: the second one's
// format, stop or close would change the device under the first one's
// buffers. The device is busy for the second until the first lets it go.
TEST_F(CaptureTest, ADeviceHeldByOneObjectIsBusyForAnother) {
  TestFrameSource* first = Add("First camera");
  Add("Second camera", {{640, 480, "YUYV"}});
  CaptureObject* left = CaptureCreate();
  CaptureObject* right = CaptureCreate();
  ASSERT_EQ(CaptureConnect(left, 0), 1);
  ASSERT_EQ(CaptureLive(left, 1), 1);
  EXPECT_EQ(CaptureConnect(right, 0), 0);
  EXPECT_EQ(CaptureConnect(right, -1), -1);
  EXPECT_EQ(CaptureLive(left, -1), 1);
  EXPECT_TRUE(first->running());
  EXPECT_EQ(CaptureConnect(left, 0), 1);  // its own device again
  ASSERT_EQ(CaptureConnect(right, 1), 1);
  EXPECT_EQ(CaptureConnect(left, 1), 0);
  EXPECT_EQ(CaptureConnect(left, -1), 0);  // still on the first camera
  CaptureDestroy(left);
  EXPECT_EQ(CaptureConnect(right, 0), 1);
  CaptureDestroy(right);
}

TEST_F(CaptureTest, ConnectFormatsLiveAndFrames) {
  Add("First camera");
  TestFrameSource* second = Add("Second camera", {{640, 480, "YUYV"}, {320, 240, "MJPG"}});
  EXPECT_EQ(CaptureDeviceDesc(1), "1 - Second camera");
  CaptureObject* object = CaptureCreate();
  ASSERT_NE(object, nullptr);
  EXPECT_EQ(CaptureConnect(object, -1), -1);
  EXPECT_EQ(CaptureLive(object, 1), 0);  // not connected
  ASSERT_EQ(CaptureConnect(object, 1), 1);
  EXPECT_EQ(CaptureConnect(object, -1), 1);
  EXPECT_EQ(CaptureFormatCount(object), 2);
  int w = 0, h = 0;
  char desc[512];
  ASSERT_EQ(CaptureGetFormat(object, 1, &w, &h, desc), 1);
  EXPECT_EQ(std::string(desc), "MJPG");
  EXPECT_EQ(CaptureGetFormat(object, 2, &w, &h, desc), 0);
  ASSERT_EQ(CaptureSetFormat(object, 1), 1);
  CaptureImageSize(object, &w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);

  std::vector<uint8_t> frame(320 * 240 * 3);
  EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, -1), 0);  // not live
  ASSERT_EQ(CaptureLive(object, 1), 1);
  EXPECT_EQ(CaptureLive(object, -1), 1);
  ASSERT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, -1), 1);
  EXPECT_EQ(frame[0], 10);
  // One frame stops live capture and leaves it stopped.
  ASSERT_EQ(CaptureOneFrame(object, frame.data(), kColorModeRgb), 1);
  EXPECT_EQ(frame[100], 11);
  EXPECT_EQ(CaptureLive(object, -1), 0);
  EXPECT_FALSE(second->running());
  // A device that stops delivering is reported, not waited for.
  second->delivering = false;
  EXPECT_EQ(CaptureOneFrame(object, frame.data(), kColorModeRgb), 0);
  CaptureDestroy(object);
  EXPECT_FALSE(second->running());
}

// A device that never goes live.
class DeadSource : public TestFrameSource {
 public:
  using TestFrameSource::TestFrameSource;
  bool Start() override { return false; }
};

// A channel's connect: live first, then the last 320 x 240 format, or the
// format chosen at the last connect for a device without one.
TEST_F(CaptureTest, ConnectLiveTakesTheLast320x240FormatElseTheLastChoice) {
  Add("Camera", {{320, 240, "RGB3"}, {640, 480, "YUYV"}, {320, 240, "MJPG"}});
  Add("Wide camera", {{640, 480, "YUYV"}, {1280, 720, "MJPG"}, {800, 600, "YUYV"}});
  RegisterCaptureDriver(std::make_unique<DeadSource>("Dead camera"));
  CaptureObject* left = CaptureCreate();
  CaptureObject* right = CaptureCreate();
  int format = 0;
  int w = 0, h = 0;
  ASSERT_EQ(ConnectLive(left, 0, &format), ConnectResult::kConnected);
  EXPECT_EQ(format, 2);
  EXPECT_EQ(CaptureLive(left, -1), 1);
  CaptureImageSize(left, &w, &h);
  EXPECT_EQ(w, 320);

  EXPECT_EQ(ConnectLive(right, 0, &format), ConnectResult::kCannotConnect);  // the left's
  ASSERT_EQ(ConnectLive(right, 1, &format), ConnectResult::kConnected);
  EXPECT_EQ(format, 2);
  CaptureImageSize(right, &w, &h);
  EXPECT_EQ(w, 800);
  EXPECT_EQ(ConnectLive(right, 2, &format), ConnectResult::kCannotGoLive);
  EXPECT_EQ(CaptureConnect(right, -1), -1) << "still connected to a device that will not go live";
  CaptureDestroy(left);
  CaptureDestroy(right);
}

// A pass's grab: what it tries depends on the mode and the device's state;
// only a live grab says whether the camera went quiet.
TEST_F(CaptureTest, GrabPassTriesWhatTheModeAsksFor) {
  TestFrameSource* camera = Add("Camera");
  CaptureObject* object = CaptureCreate();
  std::vector<uint8_t> frame(320 * 240 * 3);
  bool quiet = false;
  EXPECT_EQ(GrabPass(object, frame.data(), false, &quiet), -1);  // not connected
  EXPECT_EQ(GrabPass(object, frame.data(), true, &quiet), -1);
  ASSERT_EQ(CaptureConnect(object, 0), 1);
  EXPECT_EQ(GrabPass(object, frame.data(), false, &quiet), -1);  // not live
  ASSERT_EQ(CaptureLive(object, 1), 1);
  EXPECT_EQ(GrabPass(object, frame.data(), false, &quiet), 1);
  EXPECT_FALSE(quiet);
  camera->delivering = false;
  EXPECT_EQ(GrabPass(object, frame.data(), false, &quiet), 0);
  EXPECT_TRUE(quiet);
  EXPECT_EQ(GrabPass(object, frame.data(), true, &quiet), 0);
  camera->delivering = true;
  quiet = true;
  EXPECT_EQ(GrabPass(object, frame.data(), true, &quiet), 1);
  EXPECT_TRUE(quiet) << "one-frame grabs leave it";
  EXPECT_EQ(CaptureLive(object, -1), 0);
  CaptureDestroy(object);
}

// What a device has to say waits in the capture object: also from a device
// it failed to connect to or has let go, until taken.
class TalkingSource : public TestFrameSource {
 public:
  using TestFrameSource::TestFrameSource;
  bool Open() override {
    notices.push_back("open");
    return opens && TestFrameSource::Open();
  }
  void Close() override {
    notices.push_back("close");
    TestFrameSource::Close();
  }
  std::vector<std::string> TakeNotices() override { return std::exchange(notices, {}); }
  bool opens = false;
  std::vector<std::string> notices;
};

TEST_F(CaptureTest, NoticesWaitInTheObjectUntilTaken) {
  auto source = std::make_unique<TalkingSource>("Camera");
  TalkingSource* camera = source.get();
  RegisterCaptureDriver(std::move(source));
  CaptureObject* object = CaptureCreate();
  EXPECT_EQ(CaptureConnect(object, 0), 0);
  camera->opens = true;
  EXPECT_EQ(CaptureConnect(object, 0), 1);
  camera->notices.push_back("live");
  EXPECT_EQ(CaptureTakeNotices(object), (std::vector<std::string>{"open", "open", "live"}));
  EXPECT_TRUE(CaptureTakeNotices(object).empty());
  CaptureDisconnect(object);
  EXPECT_EQ(CaptureTakeNotices(object), std::vector<std::string>{"close"});
  EXPECT_TRUE(CaptureTakeNotices(nullptr).empty());
  CaptureDestroy(object);
}

}  // namespace
