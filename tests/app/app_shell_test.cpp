// The application shell in a real X server: the main window's tree and
// states, the user controls, the frame loop with a test device, the exit.
// One toolkit per process, so the tests share one main window, in order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/frame_loop.h"
#include "app/main_window.h"
#include "app/shell_state.h"
#include "app/toolbar_icons.h"
#include "app/video_channel.h"
#include "gui/gui_toolkit.h"
#include "synthetic/synthetic_camera.h"
#include "tests/app/shell_test_support.h"
#include "tests/gui_test_support.h"
#include "tests/screen_shot.h"
#include "tests/test_frame_source.h"
#include "tracker/tracker_state.h"

namespace {

TestFrameSource* source = nullptr;
uint32_t fakeNow = 0;
uint32_t FakeClock() {
  return fakeNow;
}

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
};
Rect RectOf(GuiElement* e) {
  int r[4] = {0, 0, 0, 0};
  EXPECT_TRUE(GuiElementRect(e, r));
  return {r[0], r[1], r[2], r[3]};
}

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto device = std::make_unique<TestFrameSource>("Test camera");
    source = device.get();
    RegisterCaptureDriver(std::move(device));
    OpenMainWindow();
  }
};

TEST_F(ShellTest, MainWindowTreeAndStartStates) {
  ASSERT_NE(leftChannel.device, nullptr);
  EXPECT_EQ(rightChannel.device, nullptr);
  GuiElement* dialog = IupGetHandle("app_dialog");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(Attr(dialog, "TITLE"), "Vistaro");

  // Four 320 x 240 canvases in a 2 x 2 arrangement, 5 pixels apart side by
  // side, the middle row between the upper and lower pairs.
  const Rect ul = RectOf(leftChannel.upperCanvas), ur = RectOf(rightChannel.upperCanvas);
  const Rect ll = RectOf(leftChannel.lowerCanvas), lr = RectOf(rightChannel.lowerCanvas);
  for (const Rect& r : {ul, ur, ll, lr}) {
    EXPECT_EQ(r.w, 320);
    EXPECT_EQ(r.h, 240);
  }
  EXPECT_EQ(ur.x - ul.x, 325);
  EXPECT_EQ(ul.y, ur.y);
  EXPECT_EQ(ll.x, ul.x);
  EXPECT_EQ(lr.x, ur.x);
  EXPECT_EQ(ll.y, lr.y);
  const Rect toggle = RectOf(userToggles[0]);
  EXPECT_GE(toggle.y, ul.y + ul.h);
  EXPECT_LE(toggle.y + toggle.h, ll.y);
  // Toolbars above, status line below.
  EXPECT_LT(RectOf(leftChannel.configureButton).y + RectOf(leftChannel.configureButton).h,
            ul.y + 1);
  EXPECT_GE(RectOf(statusLabel).y, ll.y + ll.h);

  // What is inactive at start.
  for (GuiElement* e :
       {leftChannel.configureButton, rightChannel.configureButton, leftChannel.saveRawToggle,
        rightChannel.saveRawToggle, leftChannel.saveProcessedToggle,
        rightChannel.saveProcessedToggle, captureToggle, showCounterButton,
        leftChannel.configureItem, leftChannel.startStopItem}) {
    EXPECT_EQ(Attr(e, "ACTIVE"), "NO");
  }
  EXPECT_EQ(Attr(captureToggle, "VALUE"), "ON");
  EXPECT_EQ(rightChannel.configureItem, nullptr);
  EXPECT_EQ(value1, 25.0f);
  EXPECT_EQ(value2, 0.0f);
}

// How many of the element's shown pixels satisfy `test`.
template <typename Test>
int CountPixels(GuiElement* e, Test test) {
  const Rect r = RectOf(e);
  int count = 0;
  for (int y = 0; y < r.h; ++y) {
    for (int x = 0; x < r.w; ++x) {
      const uint32_t c = GuiElementPixel(e, x, y);
      count += test((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
    }
  }
  return count;
}

TEST_F(ShellTest, InactiveElementsShowTheirInactivePictures) {
  // The capture toggle's red record dot is grey while inactive; the gear has
  // no yellow; the floppy's label is grey, not pale yellow.
  const auto red = [](int r, int g, int b) { return r > 150 && g < 120 && b < 130; };
  const auto yellow = [](int r, int g, int b) { return r > 200 && g > 200 && b < 100; };
  const auto paleYellow = [](int r, int g, int b) {
    return r > 200 && g > 200 && b > 120 && b < 170;
  };
  EXPECT_EQ(CountPixels(captureToggle, red), 0);
  EXPECT_EQ(CountPixels(leftChannel.configureButton, yellow), 0);
  EXPECT_EQ(CountPixels(leftChannel.saveRawToggle, paleYellow), 0);
  // Made active, the pictures change to the active ones.
  IupSetAttribute(captureToggle, "ACTIVE", "YES");
  IupSetAttribute(leftChannel.configureButton, "ACTIVE", "YES");
  IupSetAttribute(leftChannel.saveRawToggle, "ACTIVE", "YES");
  GuiProcessEvents(100);
  EXPECT_GT(CountPixels(captureToggle, red), 50);
  EXPECT_GT(CountPixels(leftChannel.configureButton, yellow), 5);
  EXPECT_GT(CountPixels(leftChannel.saveRawToggle, paleYellow), 5);
  for (GuiElement* e : {captureToggle, leftChannel.configureButton, leftChannel.saveRawToggle}) {
    IupSetAttribute(e, "ACTIVE", "NO");
  }
}

TEST_F(ShellTest, ClickingAUserToggleTwiceReturnsItsFlagToZero) {
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(GuiClick(userToggles[i]));
    EXPECT_EQ(controlFlags[i], 1);
    EXPECT_EQ(Attr(userToggles[i], "VALUE"), "ON");
    ASSERT_TRUE(GuiClick(userToggles[i]));
    EXPECT_EQ(controlFlags[i], 0);
    EXPECT_EQ(Attr(userToggles[i], "VALUE"), "OFF");
  }
}

TEST_F(ShellTest, StatusLineFormatAndTheOncePerSecondRule) {
  const int flags[3] = {1, 0, 1};
  EXPECT_EQ(StatusLine(31, 1001, flags, 25.0f, 0.0f),
            "fps: 30.97  flags:101 value1: 25.00  value2: 0.00");
  EXPECT_EQ(ElapsedMs(5, 0xFFFFFFF0u), 21u);  // across the clock's wrap
}

TEST_F(ShellTest, FrameLoopShowsTheEdgePictureAndWritesTheStatusOncePerSecond) {
  // A rendered pattern frame from the test device, live.
  SyntheticScene scene;
  scene.lines = {
      {0, 0, 200, 0, 0}, {0, 150, 200, 150, 0}, {0, 0, 0, 150, 0}, {200, 0, 200, 150, 0}};
  source->picture.resize(320 * 240 * 3);
  const float eye[3] = {100, 75, -380};
  const float target[3] = {100, 75, 0};
  RenderSyntheticFrame(scene, LookAtPose(400, eye, target), 320, 240, source->picture.data());
  leftChannel.width = 320;
  leftChannel.height = 240;
  leftChannel.rawFrame.assign(320 * 240 * 3, 0);
  leftChannel.processedFrame.assign(320 * 240 * 3, 0);
  ASSERT_EQ(CaptureConnect(leftChannel.device, 0), 1);
  ASSERT_EQ(CaptureLive(leftChannel.device, 1), 1);

  SetFrameLoopClock(FakeClock);
  fakeNow = 5000;
  IupSetAttribute(statusLabel, "TITLE", "status");
  FrameLoop();  // the first pass writes the status at once (fps near 0)
  EXPECT_EQ(Attr(statusLabel, "TITLE").substr(0, 10), "fps: 0.20 ");
  EXPECT_EQ(leftChannel.rawFrame, source->picture);
  // The processed view is the edge picture, three equal bytes per pixel.
  for (int i = 0; i < 320 * 240; ++i) {
    ASSERT_EQ(leftChannel.processedFrame[3 * i], trackerState.edgeImage[i]) << i;
  }
  int edges = 0;
  for (uint8_t v : trackerState.edgeImage)
    edges += v > 0;
  EXPECT_GT(edges, 500);

  // 29 more passes within 1000 ms and one at exactly 1000 ms: no update;
  // the next, 1001 ms after the last update, is the 31st pass: 30.97.
  for (int k = 1; k <= 29; ++k) {
    fakeNow = 5000 + k * 33;
    FrameLoop();
  }
  fakeNow = 6000;
  FrameLoop();
  EXPECT_EQ(Attr(statusLabel, "TITLE").substr(0, 10), "fps: 0.20 ");
  fakeNow = 6001;
  FrameLoop();
  EXPECT_EQ(Attr(statusLabel, "TITLE"), "fps: 30.97  flags:000 value1: 25.00  value2: 0.00");

  // The lower-left canvas shows the edge picture, pixel for pixel from its
  // lower-left corner: read back from an X screenshot.
  GuiProcessEvents(200);
  const Rect canvas = RectOf(leftChannel.lowerCanvas);
  const ScreenShot shot = TakeScreenShot();
  const std::vector<unsigned char>& screen = shot.rgb;
  const int screenWidth = shot.width;
  ASSERT_FALSE(screen.empty());
  int same = 0;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      const size_t at =
          (static_cast<size_t>(canvas.y + canvas.h - 1 - y) * screenWidth + canvas.x + x) * 3;
      same += screen[at + 1] == trackerState.edgeImage[y * 320 + x];
    }
  }
  EXPECT_EQ(same, 320 * 240);
  SetFrameLoopClock(nullptr);
}

// However long the status line grows (a camera that stops delivering adds a
// note to it), the main window keeps its size and the line keeps its text:
// only what is shown is cut short.
TEST_F(ShellTest, ALongStatusLineNeverWidensTheMainWindow) {
  GuiElement* dialog = IupGetHandle("app_dialog");
  const std::string usual = "fps: 30.00  flags:111 value1: 25.00  value2: 0.00";
  IupSetAttribute(statusLabel, "TITLE", usual.c_str());
  GuiProcessEvents(200);
  const Rect before = RectOf(dialog);
  const Rect label = RectOf(statusLabel);
  const std::string longer =
      usual + "  (no frames from the left camera)  (no frames from the right camera)";
  IupSetAttribute(statusLabel, "TITLE", longer.c_str());
  GuiProcessEvents(200);
  // Shown again, a dialog takes at least its contents' natural size.
  IupHide(dialog);
  IupShowXY(dialog, before.x, before.y);
  GuiProcessEvents(200);
  const Rect after = RectOf(dialog);
  EXPECT_EQ(after.w, before.w);
  EXPECT_EQ(after.h, before.h);
  EXPECT_EQ(RectOf(statusLabel).w, label.w);
  EXPECT_EQ(Attr(statusLabel, "TITLE"), longer);
}

TEST_F(ShellTest, CloseBoxRunsTheExitAndEndsTheMainLoop) {
  GuiRunLater(
      100, [](void*) { GuiCloseDialog(IupGetHandle("app_dialog")); }, nullptr);
  EXPECT_EQ(IupMainLoop(), 0);  // returns once the exit has returned -3
  EXPECT_EQ(leftChannel.device, nullptr);
  EXPECT_TRUE(leftChannel.rawFrame.empty());
  EXPECT_TRUE(trackerState.grayImage.empty());
}

}  // namespace

int main(int argc, char** argv) {
  return RunShellTests(argc, argv, "shell");
}
