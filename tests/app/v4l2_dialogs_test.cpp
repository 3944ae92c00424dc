// The V4L2 cameras' "Video Format" and "Video Controls" dialogs, used as a
// user would, against a scripted camera; needs an X display (run under Xvfb).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/capture_dialogs.h"
#include "capture/capture.h"
#include "capture/v4l2_capture.h"
#include "gui/gui_toolkit.h"
#include "tests/capture/fake_v4l2_io.h"
#include "tests/gui_test_support.h"

namespace {

// Each test builds a scripted camera, connects a capture object to it, and queues a timer callback
// before opening a modal dialog. The callback plays the user from inside the dialog's own event
// loop, because the call that opens the dialog returns only once it has closed. The test then
// compares what the fake camera recorded with what was done in the dialog. The fake is shared
// between the registered driver and the fixture, so both see the same state. Toolkit start and
// stop happen once, in main.
constexpr int kFormatDialog = 0;
constexpr int kControlsDialog = 1;

// Finds a control's widget by its global handle name, built from the control id. A null result
// means that no open dialog offers the control, and the tests rely on this both ways.
GuiElement* ControlWidget(uint32_t id) {
  return IupGetHandle(("v4l2_control_" + std::to_string(id)).c_str());
}

FakeNode RigCamera() {
  FakeNode node;
  node.path = "/dev/video0";
  node.card = "Rig camera";
  node.formats = {MakeFakeFormat(V4L2_PIX_FMT_YUYV, "YUYV 4:2:2", {{320, 240}, {640, 480}})};
  return node;
}

constexpr uint32_t kPrivateMenu = V4L2_CID_PRIVATE_BASE;

// Controls of the usual kinds, in the standard user range and the private
// one, so that both ways of listing them find them all.
std::vector<FakeControl> RigControls() {
  std::vector<FakeControl> controls = {
      MakeFakeControl(V4L2_CID_USER_CLASS, V4L2_CTRL_TYPE_CTRL_CLASS, "User Controls", 0, 0, 0, 0),
      MakeFakeControl(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", -64, 64, 1, 10),
      MakeFakeControl(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 100, 4, 32),
      MakeFakeControl(V4L2_CID_HUE, V4L2_CTRL_TYPE_INTEGER, "Hue", -40, 40, 1, 0,
                      V4L2_CTRL_FLAG_DISABLED),
      MakeFakeControl(V4L2_CID_AUTO_WHITE_BALANCE, V4L2_CTRL_TYPE_BOOLEAN,
                      "White Balance, Automatic", 0, 1, 1, 1),
      MakeFakeControl(V4L2_CID_DO_WHITE_BALANCE, V4L2_CTRL_TYPE_BUTTON, "Do White Balance", 0, 0, 0,
                      0, V4L2_CTRL_FLAG_WRITE_ONLY),
      MakeFakeControl(V4L2_CID_GAIN, V4L2_CTRL_TYPE_INTEGER, "Gain", 0, 255, 1, 5,
                      V4L2_CTRL_FLAG_READ_ONLY),
      // Menus need not start at 0: entries are sent by value, not position.
      MakeFakeControl(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 1,
                      2, 1, 1),
      MakeFakeControl(V4L2_CID_WHITE_BALANCE_TEMPERATURE, V4L2_CTRL_TYPE_INTEGER,
                      "White Balance Temperature", 2800, 6500, 10, 4600),
      MakeFakeControl(V4L2_CID_PIXEL_RATE, V4L2_CTRL_TYPE_INTEGER64, "Pixel Rate", 0, 0, 1, 0,
                      V4L2_CTRL_FLAG_READ_ONLY),
      MakeFakeControl(kPrivateMenu, V4L2_CTRL_TYPE_INTEGER_MENU, "Link Frequency", 0, 2, 1, 2),
  };
  for (FakeControl& c : controls) {
    // The names belong to the values 1 and 2, the menu's range, so picking "60 Hz" has to write 2.
    if (c.query.id == V4L2_CID_POWER_LINE_FREQUENCY) c.menuNames = {"50 Hz", "60 Hz"};
    if (c.query.id == V4L2_CID_WHITE_BALANCE_TEMPERATURE) {
      // White balance starts at 1, so the temperature is inactive when the dialog opens and
      // becomes active once the automatic mode is clicked off.
      c.inactiveWhileOn = V4L2_CID_AUTO_WHITE_BALANCE;
    }
    if (c.query.id == kPrivateMenu) c.menuValues = {100000000, 200000000, 400000000};
  }
  return controls;
}

class V4l2Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP in SetUp keeps the test body from running, but TearDown still runs, with object
    // still null.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the dialogs need X";
  }
  void TearDown() override {
    // The object goes first, while the driver it is connected to is still registered.
    CaptureDestroy(object);
    ClearCaptureDrivers();
  }
  void ConnectFirst(FakeNode node) {
    // The test keeps its own reference to the fake, to read back formats, stream starts and
    // control writes later.
    io = std::make_shared<FakeV4l2Io>(std::vector<FakeNode>{std::move(node)});
    for (auto& camera : MakeV4l2Captures(io))
      RegisterCaptureDriver(std::move(camera));
    object = CaptureCreate();
    ASSERT_NE(object, nullptr);
    ASSERT_EQ(CaptureConnect(object, 0), 1);
  }
  // Opens a dialog and has it answered by pressing or picking the item titled answer. Returns 1
  // when the dialog was shown, even if the user cancelled, so a test must check the format itself
  // to learn what was chosen.
  int Show(int dialog, const char* answer) {
    // The callback gets a pointer to this local, which stays valid because ShowCaptureDialog
    // blocks until the dialog is answered.
    PendingAnswer pending{answer};
    GuiRunLater(20, AnswerWhenShown, &pending);
    const int result = ShowCaptureDialog(object, dialog) ? 1 : 0;
    EXPECT_GT(pending.triesLeft, 0) << "the dialog never showed";
    return result;
  }

  std::shared_ptr<FakeV4l2Io> io;
  CaptureObject* object = nullptr;
};

// Chosen while live: the camera is stopped, set and started again.
TEST_F(V4l2Dialogs, ChoosingAFormatWhileLiveSwitchesTheCamera) {
  ConnectFirst(RigCamera());
  ASSERT_EQ(CaptureDialogDesc(object, kFormatDialog), "Video Format");
  ASSERT_EQ(CaptureLive(object, 1), 1);
  EXPECT_EQ(Show(kFormatDialog, "640 x 480 YUYV 4:2:2"), 1);
  int width = 0;
  int height = 0;
  CaptureImageSize(object, &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  // The size above is the capture object's view; this one is what the device was really given.
  EXPECT_EQ(io->AppliedFormat("/dev/video0").width, 640u);
  // Three bytes per pixel at the new size. A frame arriving here shows that streaming resumed
  // after the switch.
  std::vector<uint8_t> frame(640 * 480 * 3);
  EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);

  // Counted after the first switch, so any further start must come from the cancelled dialog.
  const int streamOns = io->StreamOns();
  EXPECT_EQ(Show(kFormatDialog, "Cancel"), 1);
  CaptureImageSize(object, &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(io->StreamOns(), streamOns) << "cancelling restarted the camera";
  EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);

  // The current format comes preselected: OK alone keeps it.
  EXPECT_EQ(Show(kFormatDialog, "OK"), 1);
  CaptureImageSize(object, &width, &height);
  EXPECT_EQ(width, 640);
  EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);
}

// What the test's user sees and does while the controls dialog is up.
struct ControlsSession {
  int triesLeft = 200;
  bool shown = false;
  std::string temperatureActiveAfterAuto;
};

// Timer callback that runs while the dialog is open. It reschedules itself until the brightness
// widget exists, then checks the widgets, works them and closes the dialog.
void UseControls(void* context) {
  auto* session = static_cast<ControlsSession*>(context);
  GuiElement* brightness = ControlWidget(V4L2_CID_BRIGHTNESS);
  if (!brightness) {
    // 200 tries 20 ms apart give the dialog about 4 seconds; the 200th call brings the count to 0
    // and stops.
    if (--session->triesLeft > 0) GuiRunLater(20, UseControls, context);
    return;
  }
  // From here on the checks are EXPECTs: an ASSERT would return before Close is pressed and leave
  // the test blocked in the modal dialog.
  session->shown = true;
  GuiElement* contrast = ControlWidget(V4L2_CID_CONTRAST);
  GuiElement* autoWhite = ControlWidget(V4L2_CID_AUTO_WHITE_BALANCE);
  GuiElement* temperature = ControlWidget(V4L2_CID_WHITE_BALANCE_TEMPERATURE);
  GuiElement* powerLine = ControlWidget(V4L2_CID_POWER_LINE_FREQUENCY);
  GuiElement* linkFrequency = ControlWidget(kPrivateMenu);
  GuiElement* doWhite = ControlWidget(V4L2_CID_DO_WHITE_BALANCE);
  GuiElement* gain = ControlWidget(V4L2_CID_GAIN);

  // The camera's ranges and current values.
  EXPECT_EQ(Attr(brightness, "MIN"), "-64");
  EXPECT_EQ(Attr(brightness, "MAX"), "64");
  EXPECT_EQ(Attr(brightness, "VALUE"), "10");
  EXPECT_EQ(Attr(contrast, "VALUE"), "32");
  EXPECT_EQ(Attr(autoWhite, "VALUE"), "ON");
  EXPECT_EQ(Attr(powerLine, "VALUE"), "1");
  EXPECT_EQ(Attr(powerLine, "2"), "60 Hz");
  // List positions count from 1 while this menu's values start at 0, so the current value 2 is
  // position 3, the 400000000 entry.
  EXPECT_EQ(Attr(linkFrequency, "VALUE"), "3");
  EXPECT_EQ(Attr(linkFrequency, "1"), "100000000");
  EXPECT_EQ(Attr(gain, "VALUE"), "5");
  // Read-only, and inactive while automatic white balance is on.
  EXPECT_EQ(Attr(gain, "ACTIVE"), "NO");
  EXPECT_EQ(Attr(temperature, "ACTIVE"), "NO");
  EXPECT_EQ(Attr(brightness, "ACTIVE"), "YES");
  EXPECT_NE(doWhite, nullptr);
  // Disabled, and kinds the dialog does not offer.
  EXPECT_EQ(ControlWidget(V4L2_CID_HUE), nullptr);
  EXPECT_EQ(ControlWidget(V4L2_CID_PIXEL_RATE), nullptr);
  EXPECT_EQ(ControlWidget(V4L2_CID_USER_CLASS), nullptr);

  EXPECT_TRUE(GuiMoveValuator(brightness, 40));
  EXPECT_TRUE(GuiMoveValuator(contrast, 49));  // steps of 4: 48
  GuiAnswerModal("60 Hz");                     // picked in the drop-down list
  EXPECT_TRUE(GuiClick(autoWhite));
  // Saved now because the widget is gone by the time the test can look at it.
  session->temperatureActiveAfterAuto = Attr(temperature, "ACTIVE");
  EXPECT_TRUE(GuiClick(doWhite));
  // Must come last, as it ends the modal loop and lets ShowCaptureDialog return.
  EXPECT_TRUE(GuiAnswerModal("Close"));
}

class V4l2ControlsDialog : public V4l2Dialogs, public ::testing::WithParamInterface<bool> {};

// Shown while the camera streams: the changes reach it as they are made.
TEST_P(V4l2ControlsDialog, ShowsTheControlsAndSendsEachChange) {
  FakeNode camera = RigCamera();
  camera.controls = RigControls();
  // Selects how the fake lets its controls be listed; the expectations below are the same for both
  // ways.
  camera.nextCtrl = GetParam();
  ConnectFirst(camera);
  ASSERT_EQ(CaptureDialogDesc(object, kControlsDialog), "Video Controls");
  ASSERT_EQ(CaptureLive(object, 1), 1);

  ControlsSession session;
  GuiRunLater(20, UseControls, &session);
  EXPECT_TRUE(ShowCaptureDialog(object, kControlsDialog));
  ASSERT_TRUE(session.shown) << "the controls dialog never showed";
  EXPECT_EQ(session.temperatureActiveAfterAuto, "YES");
  // The whole list in order: opening the dialog must write nothing, contrast 49 arrives as 48, and
  // the button sends 1.
  const std::vector<FakeV4l2Io::ControlWrite> expected = {
      {V4L2_CID_BRIGHTNESS, 40},          {V4L2_CID_CONTRAST, 48},
      {V4L2_CID_POWER_LINE_FREQUENCY, 2}, {V4L2_CID_AUTO_WHITE_BALANCE, 0},
      {V4L2_CID_DO_WHITE_BALANCE, 1},
  };
  EXPECT_EQ(io->ControlWrites(), expected);
  // Handle names are global to the process, and a leftover would let the next run's callback take
  // an old widget for the new dialog.
  EXPECT_EQ(ControlWidget(V4L2_CID_BRIGHTNESS), nullptr) << "handles outlive the dialog";

  std::vector<uint8_t> frame(320 * 240 * 3);
  EXPECT_EQ(CaptureFrame(object, frame.data(), kColorModeRgb, 2000), 1);
}

// Bool yields false and true, so the test runs twice, under the names returned below.
INSTANTIATE_TEST_SUITE_P(ControlListing, V4l2ControlsDialog, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "NextCtrl" : "IdRanges";
                         });

TEST_F(V4l2Dialogs, ACameraWithoutControlsGetsAMessage) {
  ConnectFirst(RigCamera());
  // An OK button: the message box, not the controls dialog (its button is Close).
  EXPECT_EQ(Show(kControlsDialog, "OK"), 1);
  EXPECT_TRUE(io->ControlWrites().empty());
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Without a display the toolkit stays closed and the fixture skips its tests, so the program can
  // still finish normally.
  if (std::getenv("DISPLAY")) IupOpen();
  const int result = RUN_ALL_TESTS();
  if (std::getenv("DISPLAY")) IupClose();
  return result;
}
