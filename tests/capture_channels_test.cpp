// The channels' operations in a real main window: connecting, the format
// choice, configuration dialogs, capture on and off, one-frame mode, with
// test devices. One toolkit per process, so the tests share one window.
#include "video/capture_channels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "app/gui_toolkit.h"
#include "app/main_window.h"
#include "app/shell_state.h"
#include "app/toolbar_icons.h"
#include "tests/gui_test_support.h"
#include "tests/test_frame_source.h"
#include "video/video_channel.h"

namespace {

// Answers the next modal dialog with `answer` once it is up.
void AnswerLater(const char* answer) {
  // Schedule this before the call that opens the dialog, because that call does not return until
  // the dialog is answered. Only the pointer is handed on, so the text must still exist when the
  // callback runs; the string literals used here do.
  GuiRunLater(
      150, [](void* text) { GuiAnswerModal(static_cast<const char*>(text)); },
      const_cast<char*>(answer));
}

// A test source whose dialog list the tests can change between calls. Showing a dialog opens
// nothing; it only records which index was asked for.
class TestSourceWithDialogs : public TestFrameSource {
 public:
  using TestFrameSource::TestFrameSource;
  std::vector<std::string> Dialogs() const override { return dialogs; }
  bool ShowDialog(int index, void*) override {
    shown = index;
    return true;
  }
  std::vector<std::string> dialogs;
  // -1 means that no dialog has been asked for yet, which keeps it apart from index 0.
  int shown = -1;
};

// Borrowed pointers: the objects themselves are handed to RegisterCaptureDriver, and the tests use
// these to reach the dialogs afterwards.
TestSourceWithDialogs* first = nullptr;
TestSourceWithDialogs* second = nullptr;

class ChannelsTest : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so channel state carries over from test to test. The later
  // tests need the connections made by the earlier ones and fail if run alone or shuffled.
  static void SetUpTestSuite() {
    auto a = std::make_unique<TestSourceWithDialogs>(
        "Camera A",
        std::vector<CaptureFormat>{{320, 240, "RGB3"}, {640, 480, "YUYV"}, {320, 240, "MJPG"}});
    auto b = std::make_unique<TestSourceWithDialogs>(
        "Camera B",
        std::vector<CaptureFormat>{{640, 480, "YUYV"}, {1280, 720, "MJPG"}, {800, 600, "YUYV"}});
    // Taken before the moves below, which leave a and b empty.
    first = a.get();
    second = b.get();
    RegisterCaptureDriver(std::move(a));
    RegisterCaptureDriver(std::move(b));
    IupOpen();
    BuildIcons();
    CreateMainWindow();
    RegisterChannelOperations();
    SetupGraphicsState();
    GuiProcessEvents(200);
  }
};

TEST_F(ChannelsTest, CancellingTheDeviceListLeavesTheChannelWithoutACaptureObject) {
  AnswerLater("Cancel");
  ConnectChannel(rightChannel);
  EXPECT_EQ(rightChannel.device, nullptr);
  EXPECT_EQ(Attr(rightChannel.configureButton, "ACTIVE"), "NO");
}

TEST_F(ChannelsTest, ConnectingTakesTheLast320x240FormatAndGoesLive) {
  AnswerLater("0 - Camera A");
  ConnectChannel(leftChannel);
  ASSERT_NE(leftChannel.device, nullptr);
  // Camera A offers 320 x 240 at indices 0 and 2, and the later one wins.
  EXPECT_EQ(preferredFormat, 2);
  EXPECT_EQ(leftChannel.width, 320);
  EXPECT_EQ(leftChannel.rawFrame.size(), 320u * 240 * 3);
  EXPECT_EQ(CaptureLive(leftChannel.device, -1), 1);
  for (GuiElement* e :
       {leftChannel.configureButton, leftChannel.configureItem, leftChannel.startStopItem,
        leftChannel.saveRawToggle, leftChannel.saveProcessedToggle, captureToggle}) {
    EXPECT_EQ(Attr(e, "ACTIVE"), "YES");
  }
  // A device without 320 x 240 keeps the index chosen last (2: 800 x 600).
  AnswerLater("1 - Camera B");
  ConnectChannel(rightChannel);
  ASSERT_NE(rightChannel.device, nullptr);
  EXPECT_EQ(preferredFormat, 2);
  EXPECT_EQ(rightChannel.width, 800);
}

TEST_F(ChannelsTest, ConfigurationDialogs) {
  // No dialog at all: the failure message.
  AnswerLater("OK");
  // The dialog list is still empty here, since nothing has filled it yet.
  ConfigureChannel(leftChannel);
  EXPECT_EQ(CaptureLive(leftChannel.device, -1), 0);  // not restarted after a failure
  // An argument of -1 only asks for the state, while 1 switches live capture on. The next step
  // needs it on again.
  CaptureLive(leftChannel.device, 1);
  // One dialog: shown without a list, live capture restarted.
  first->dialogs = {"Video Format"};
  // No answer is scheduled, so a list popping up here would leave the call waiting.
  ConfigureChannel(leftChannel);
  EXPECT_EQ(first->shown, 0);
  EXPECT_EQ(CaptureLive(leftChannel.device, -1), 1);
  // Two: chosen from a list.
  first->dialogs = {"Video Format", "Video Controls"};
  AnswerLater("Video Controls");
  ConfigureChannel(leftChannel);
  EXPECT_EQ(first->shown, 1);
}

TEST_F(ChannelsTest, CaptureOffAndOnRestoresLiveCapture) {
  // Relies on both channels having been connected and left live by the tests above.
  ASSERT_EQ(captureRunning, 1);
  CaptureToggled(captureToggle);
  EXPECT_EQ(captureRunning, 0);
  EXPECT_EQ(Attr(captureToggle, "VALUE"), "OFF");
  EXPECT_EQ(CaptureLive(leftChannel.device, -1), 0);
  EXPECT_EQ(CaptureLive(rightChannel.device, -1), 0);
  CaptureToggled(captureToggle);
  EXPECT_EQ(Attr(captureToggle, "VALUE"), "ON");
  EXPECT_EQ(CaptureLive(leftChannel.device, -1), 1);
  EXPECT_EQ(CaptureLive(rightChannel.device, -1), 1);
}

TEST_F(ChannelsTest, OneFrameModeSwitchesTheTogglePicture) {
  TypeOfCaptureToggled(typeOfCaptureToggle);
  EXPECT_EQ(oneFrameMode, 1);
  EXPECT_EQ(Attr(typeOfCaptureToggle, "IMAGE"), "icon_lib_capture_one_frame");
  TypeOfCaptureToggled(typeOfCaptureToggle);
  EXPECT_EQ(oneFrameMode, 0);
  EXPECT_EQ(Attr(typeOfCaptureToggle, "IMAGE"), "icon_lib_capture_n_frames");
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Leaves before any toolkit call, and the exit code 0 makes a run without a display count as
  // passed.
  if (!std::getenv("DISPLAY")) {
    std::puts(
        "No display: the channel tests run in a virtual X server (see tests/CMakeLists.txt).");
    return 0;
  }
  // The result is kept while the window, the toolkit and the drivers are taken down, as the suite
  // has no teardown of its own.
  const int result = RUN_ALL_TESTS();
  ExitCallback(nullptr);
  GuiQuitThreadLoops();
  IupClose();
  ClearCaptureDrivers();
  return result;
}
