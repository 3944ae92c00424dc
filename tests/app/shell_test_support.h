// What the tests of the shell in a real main window share. They need an X
// display: CTest runs each whole in its own Xvfb.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "app/main_window.h"
#include "app/toolbar_icons.h"
#include "capture/capture.h"
#include "gui/gui_toolkit.h"

// The toolkit opened and the main window built as the program does, once
// the test's capture devices are registered.
inline void OpenMainWindow() {
  IupOpen();
  IupControlsOpen();
  IupGLCanvasOpen();
  BuildIcons();
  CreateMainWindow();
  SetupGraphicsState();
  GuiProcessEvents(300);
}

// A shell test program's main: without a display it says so and passes;
// after the tests the toolkit's loops end before it closes. `beforeClose`
// (when given) runs first, e.g. the program's exit.
inline int RunShellTests(int argc, char** argv, const char* what, void (*beforeClose)() = nullptr) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DISPLAY")) {
    std::printf("No display: the %s tests run in a virtual X server (see tests/CMakeLists.txt).\n",
                what);
    return 0;
  }
  const int result = RUN_ALL_TESTS();
  if (beforeClose) beforeClose();
  GuiQuitThreadLoops();
  IupClose();
  ClearCaptureDrivers();
  return result;
}
