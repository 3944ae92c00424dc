// The "Robust tracking" item of the main window's "Process" menu and the
// toolkit's check items it is made of, clicked in a real X server. One
// toolkit per process, so the tests share one main window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/main_window.h"
#include "app/toolbar_icons.h"
#include "gui/gui_toolkit.h"
#include "tests/app/shell_test_support.h"
#include "tests/gui_test_support.h"
#include "tests/test_frame_source.h"
#include "tracker/lock_status.h"

namespace {

class RobustMenuTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    RegisterCaptureDriver(std::make_unique<TestFrameSource>("Test camera"));
    OpenMainWindow();
  }
};

int checkCalls = 0;
std::string valueSeenByCheckAction;
int RecordCheck(GuiElement* item) {
  ++checkCalls;
  valueSeenByCheckAction = Attr(item, "VALUE");
  return kGuiContinue;
}
int SwitchCheck(GuiElement* item) {
  IupSetAttribute(item, "VALUE", Attr(item, "VALUE") == "ON" ? "OFF" : "ON");
  return kGuiContinue;
}

// A click runs the action and leaves the mark to it: an action that sets
// nothing leaves "VALUE" as it was, one that switches it is seen switched.
TEST_F(RobustMenuTest, CheckItemShowsItsValueAndLeavesClicksToItsAction) {
  checkCalls = 0;
  IupSetFunction("test_check_cb", RecordCheck);
  IupSetFunction("test_switch_cb", SwitchCheck);
  GuiElement* plain = IupItem("Plain", "test_check_cb");
  GuiElement* check = IupItem("Check", "test_check_cb");
  GuiElement* switching = IupItem("Switching", "test_switch_cb");
  IupSetAttribute(check, "VALUE", "ON");
  IupSetAttribute(switching, "VALUE", "OFF");
  GuiElement* menu = IupMenu({plain, check, switching});

  EXPECT_EQ(IupGetAttribute(plain, "VALUE"), nullptr);  // not a check item
  ASSERT_TRUE(GuiClick(plain));
  EXPECT_EQ(IupGetAttribute(plain, "VALUE"), nullptr);

  ASSERT_TRUE(GuiClick(check));
  EXPECT_EQ(checkCalls, 2);
  EXPECT_EQ(valueSeenByCheckAction, "ON");
  EXPECT_EQ(Attr(check, "VALUE"), "ON");
  IupSetAttribute(check, "VALUE", "OFF");
  EXPECT_EQ(Attr(check, "VALUE"), "OFF");

  ASSERT_TRUE(GuiClick(switching));
  EXPECT_EQ(Attr(switching, "VALUE"), "ON");
  ASSERT_TRUE(GuiClick(switching));
  EXPECT_EQ(Attr(switching, "VALUE"), "OFF");

  IupSetAttribute(check, "ACTIVE", "NO");
  EXPECT_FALSE(GuiClick(check));
  EXPECT_EQ(checkCalls, 2);
  IupSetFunction("test_check_cb", nullptr);
  IupSetFunction("test_switch_cb", nullptr);
  IupDestroy(menu);
}

TEST_F(RobustMenuTest, RobustTrackingItemSwitchesTheModeAndShowsIt) {
  GuiElement* item = IupGetHandle("robust_tracking_item");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(Attr(item, "VALUE"), "OFF");
  EXPECT_EQ(CurrentTrackingMode(), TrackingMode::kExact);
  for (const TrackingMode mode : {TrackingMode::kRobust, TrackingMode::kExact}) {
    const bool robust = mode == TrackingMode::kRobust;
    SCOPED_TRACE(robust ? "on" : "off");
    RecordLockOutcome(true, 1.0f);
    ASSERT_TRUE(GuiClick(item));
    EXPECT_EQ(CurrentTrackingMode(), mode);
    EXPECT_EQ(Attr(item, "VALUE"), robust ? "ON" : "OFF");
    EXPECT_EQ(CurrentLockStatus().state, LockState::kSearching);  // the lock starts afresh
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunShellTests(argc, argv, "menu");
}
