// The channels' operations in a real main window: connecting, the format
// choice, configuration dialogs, capture on and off, one-frame mode, with
// test devices. One toolkit per process, so the tests share one window.
#include "app/capture_channels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <utility>

#include "app/frame_loop.h"
#include "app/main_window.h"
#include "app/shell_state.h"
#include "app/toolbar_icons.h"
#include "app/video_channel.h"
#include "gui/gui_toolkit.h"
#include "tests/app/shell_test_support.h"
#include "tests/gui_test_support.h"
#include "tests/test_frame_source.h"

namespace {

// Answers the next modal dialog with `answer` once it is up.
void AnswerLater(const char* answer) {
  GuiRunLater(
      150, [](void* text) { GuiAnswerModal(static_cast<const char*>(text)); },
      const_cast<char*>(answer));
}

// The answers still to give to the modal dialogs to come, in turn.
std::deque<std::string> pendingAnswers;
int answerTriesLeft = 0;

void AnswerNext(void*) {
  if (pendingAnswers.empty() || --answerTriesLeft <= 0) return;
  if (GuiAnswerModal(pendingAnswers.front().c_str())) pendingAnswers.pop_front();
  GuiRunLater(20, AnswerNext, nullptr);
}

// Answers each dialog once it is up.
void AnswerInTurn(std::deque<std::string> answers) {
  pendingAnswers = std::move(answers);
  answerTriesLeft = 200;
  GuiRunLater(20, AnswerNext, nullptr);
}

// Every dialog is a list: "<dialog> one", "<dialog> two", the second chosen
// now. What the user chose is kept as (dialog, entry).
class TestSourceWithDialogs : public TestFrameSource {
 public:
  using TestFrameSource::TestFrameSource;
  std::vector<std::string> Dialogs() const override { return dialogs; }
  bool DialogChoices(int index, CaptureChoices* choices) override {
    choices->entries = {dialogs[index] + " one", dialogs[index] + " two"};
    choices->current = 1;
    return true;
  }
  bool ApplyDialogChoice(int index, int choice) override {
    applied = {index, choice};
    return true;
  }
  // A refusal makes the device busy: it will not open, and says why.
  bool Open() override {
    if (refusal.empty()) return TestFrameSource::Open();
    notices.push_back(refusal);
    return false;
  }
  std::vector<std::string> TakeNotices() override { return std::exchange(notices, {}); }
  std::vector<std::string> dialogs;
  std::pair<int, int> applied{-1, -1};
  std::string refusal;
  std::vector<std::string> notices;
};

TestSourceWithDialogs* first = nullptr;
TestSourceWithDialogs* second = nullptr;

class ChannelsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto a = std::make_unique<TestSourceWithDialogs>(
        "Camera A",
        std::vector<CaptureFormat>{{320, 240, "RGB3"}, {640, 480, "YUYV"}, {320, 240, "MJPG"}});
    auto b = std::make_unique<TestSourceWithDialogs>(
        "Camera B",
        std::vector<CaptureFormat>{{640, 480, "YUYV"}, {1280, 720, "MJPG"}, {800, 600, "YUYV"}});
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
  ConfigureChannel(leftChannel);
  EXPECT_EQ(CaptureLive(leftChannel.device, -1), 0);  // not restarted after a failure
  CaptureLive(leftChannel.device, 1);
  // One dialog: shown at once, the current entry preselected, live capture
  // restarted.
  first->dialogs = {"Video Format"};
  AnswerInTurn({"OK"});
  ConfigureChannel(leftChannel);
  EXPECT_TRUE(pendingAnswers.empty()) << "the list never showed";
  EXPECT_EQ(first->applied, std::make_pair(0, 1));
  EXPECT_EQ(CaptureLive(leftChannel.device, -1), 1);
  // Cancelled: nothing applied, capture restarted all the same.
  first->applied = {-1, -1};
  AnswerInTurn({"Cancel"});
  ConfigureChannel(leftChannel);
  EXPECT_EQ(first->applied, std::make_pair(-1, -1));
  EXPECT_EQ(CaptureLive(leftChannel.device, -1), 1);
  // Two: the dialog chosen from a list first.
  first->dialogs = {"Video Format", "Video Controls"};
  AnswerInTurn({"Video Controls", "Video Controls one"});
  ConfigureChannel(leftChannel);
  EXPECT_TRUE(pendingAnswers.empty()) << "a list never showed";
  EXPECT_EQ(first->applied, std::make_pair(1, 0));
}

TEST_F(ChannelsTest, CaptureOffAndOnRestoresLiveCapture) {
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

// What a device has to say comes out on standard error, once, where the
// shell deals with the device: at connect (before the console's "Can not
// connect") and after the frame loop's grab.
TEST_F(ChannelsTest, DeviceNoticesGoToStandardErrorOnce) {
  first->notices = {"Camera A: a notice"};
  const std::string loop = OutputOf(2, [] {
    FrameLoop();
    FrameLoop();
  });
  EXPECT_EQ(loop, "Camera A: a notice\n");

  second->refusal = "Camera B: open: Device or resource busy";
  std::string console;
  AnswerLater("1 - Camera B");
  const std::string errors =
      OutputOf(2, [&] { console = StandardOutputOf([] { ConnectChannel(rightChannel); }); });
  EXPECT_EQ(errors, "Camera B: open: Device or resource busy\n");
  EXPECT_EQ(console, "Can not connect to capture device.\n");
  EXPECT_EQ(rightChannel.device, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  return RunShellTests(argc, argv, "channel", [] { ExitCallback(nullptr); });
}
