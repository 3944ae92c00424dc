// Tests of the GUI toolkit adapter; they need an X display (run under Xvfb).
#include "gui/gui_toolkit.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/gui_test_support.h"
#include "tests/scratch_folder.h"

namespace {

// Opens the toolkit once for the whole program, after main has registered it, and closes it again
// at the end. A skip in SetUp makes gtest pass over the tests but still call TearDown, so opened
// records whether there is anything to close.
class ToolkitEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "DISPLAY is not set: the GUI tests need X";
    IupOpen();
    IupControlsOpen();
    IupGLCanvasOpen();
    opened = true;
  }
  void TearDown() override {
    if (!opened) return;
    IupControlsClose();
    IupClose();
  }
  bool opened = false;
};

// Pumps GUI events in slices of 10 until done() holds. The limit counts slices, 300 by default,
// not measured time. done() is asked once more for the result, so it is called even with a limit
// of 0 and must stay true once it has become so.
bool WaitFor(const std::function<bool()>& done, int milliseconds = 3000) {
  for (int waited = 0; waited < milliseconds && !done(); waited += 10)
    GuiProcessEvents(10);
  return done();
}

// Answers the next modal dialog once it is up.
// Runs the main loop with a time limit; false if it had to be ended by force.
int loopGeneration = 0;
bool loopTimedOut = false;
// A limit timer is not cancelled when its loop ends early, so it may fire during a later loop. It
// carries the generation it was set for: the first run sets 1 and leaves 2 behind, so its late
// timer no longer matches, and the next run uses 3.
void EndLoopIfStillCurrent(void* generation) {
  if (reinterpret_cast<intptr_t>(generation) != loopGeneration) return;
  loopTimedOut = true;
  IupExitLoop();
}
bool RunMainLoopUntilClosed(int limitMilliseconds = 3000) {
  loopTimedOut = false;
  // Queued before IupMainLoop, which blocks. The generation travels by value inside the pointer,
  // so nothing has to outlive this call.
  GuiRunLater(limitMilliseconds, EndLoopIfStillCurrent,
              reinterpret_cast<void*>(static_cast<intptr_t>(++loopGeneration)));
  IupMainLoop();
  ++loopGeneration;
  return !loopTimedOut;
}

// A palette image of `size` x `size`: a `border` wide frame of the element's
// background (index 0) around a solid square of index 1 in `colour`.
GuiElement* FramedSquare(const char* name, const char* colour, int size = 15, int border = 3) {
  std::vector<uint8_t> pixels(size * size, 0);
  // With the defaults the square covers pixels 3 to 11 in both directions.
  for (int y = border; y < size - border; ++y) {
    for (int x = border; x < size - border; ++x)
      pixels[y * size + x] = 1;
  }
  GuiElement* image = IupImage(size, size, pixels.data());
  IupSetAttribute(image, "0", "BGCOLOR");
  IupSetAttribute(image, "1", colour);
  // Buttons refer to the image by this name. The caller destroys the element itself.
  IupSetHandle(name, image);
  return image;
}

// Reads one pixel of the composed screen as 0xRRGGBB through ImageMagick's import, so it tells
// what reached the display rather than what a GL buffer holds. Failure gives 0xFFFFFFFF, which no
// 24-bit colour equals.
uint32_t ScreenPixel(int x, int y) {
  char command[160];
  std::snprintf(command, sizeof command,
                "import -window root -crop 1x1+%d+%d -depth 8 txt:- 2>/dev/null", x, y);
  FILE* pipe = popen(command, "r");
  if (!pipe) return 0xFFFFFFFFu;
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe))
    text += buffer;
  pclose(pipe);
  // A pixel line looks like "0,0: (255,0,0)  #FF0000  red": the two spaces before the # are
  // stepped over, then the six digits after it are read as hex.
  size_t hash = text.find("  #");  // after the header line's "# ImageMagick"
  if (hash != std::string::npos) hash += 2;
  return hash == std::string::npos ? 0xFFFFFFFFu
                                   : std::stoul(text.substr(hash + 1, 6), nullptr, 16);
}

// --- Attributes ----------------------------------------------------------------------

TEST(GuiAttributes, ListsAndFormattedValuesAreStoredAsGiven) {
  GuiElement* label = IupLabel("status");
  // Covers a quoted value, which keeps its comma and equals sign, and blanks around names and
  // values, which are dropped.
  IupSetAttributes(label, "MARGIN=5x5, TITLE=\"a, quoted = title\",TIP = plain tip ,EXPAND=YES");
  EXPECT_STREQ(IupGetAttribute(label, "MARGIN"), "5x5");
  EXPECT_STREQ(IupGetAttribute(label, "TITLE"), "a, quoted = title");
  EXPECT_STREQ(IupGetAttribute(label, "TIP"), "plain tip");
  EXPECT_STREQ(IupGetAttribute(label, "EXPAND"), "YES");
  IupSetfAttribute(label, "TITLE", "fps: %3.2f  flags:%1d%1d%1d", 30.97, 1, 0, 1);
  EXPECT_STREQ(IupGetAttribute(label, "TITLE"), "fps: 30.97  flags:101");
  IupSetfAttribute(label, "GAP", "%d", 5);
  EXPECT_EQ(IupGetInt(label, "GAP"), 5);
  // An attribute that was not set reads as null, not as an empty string.
  EXPECT_EQ(IupGetAttribute(label, "RASTERSIZE"), nullptr);
  IupDestroy(label);
}

int toggleCalls = 0;
std::string valueSeenByToggleAction;
// Notes VALUE while the action runs, which shows whether the toggle had already flipped by then.
int RecordToggle(GuiElement* toggle) {
  ++toggleCalls;
  valueSeenByToggleAction = IupGetAttribute(toggle, "VALUE");
  return kGuiContinue;
}

TEST(GuiAttributes, UserClickFlipsToggleBeforeItsActionAndInactiveIgnoresClicks) {
  toggleCalls = 0;
  IupSetFunction("test_toggle_cb", RecordToggle);
  GuiElement* toggle = IupToggle("", "test_toggle_cb");
  // The dialog is not shown in this test; GuiClick works on the element all the same. Destroying
  // the dialog at the end takes the toggle with it.
  GuiElement* dialog = IupDialog(IupHbox({toggle}));
  EXPECT_STREQ(IupGetAttribute(toggle, "VALUE"), "OFF");
  ASSERT_TRUE(GuiClick(toggle));
  EXPECT_EQ(toggleCalls, 1);
  EXPECT_EQ(valueSeenByToggleAction, "ON");
  IupSetAttribute(toggle, "VALUE", "OFF");  // the program writes its own state
  EXPECT_STREQ(IupGetAttribute(toggle, "VALUE"), "OFF");
  IupSetAttribute(toggle, "ACTIVE", "NO");
  EXPECT_STREQ(IupGetAttribute(toggle, "ACTIVE"), "NO");
  // An inactive element refuses the click, so neither the value nor the call count moves.
  EXPECT_FALSE(GuiClick(toggle));
  EXPECT_EQ(toggleCalls, 1);
  EXPECT_STREQ(IupGetAttribute(toggle, "VALUE"), "OFF");
  // Names are shared by the whole toolkit; unbinding keeps this one from leaking into later tests.
  IupSetFunction("test_toggle_cb", nullptr);
  IupDestroy(dialog);
}

TEST(GuiAttributes, ButtonShowsImageWhileActiveAndInactiveImageOtherwise) {
  GuiElement* red = FramedSquare("test_red", "255 0 0");
  GuiElement* blue = FramedSquare("test_blue", "0 0 255");
  GuiElement* button = IupButton("", "nothing_bound_cb");
  IupSetAttribute(button, "IMAGE", "test_red");
  IupSetAttribute(button, "IMINACTIVE", "test_blue");
  GuiElement* dialog = IupDialog(IupHbox({button}));
  IupShowXY(dialog, 10, 10);
  int rect[4] = {};
  // The rectangle {x, y, width, height} is there only once the window is up, hence the wait.
  ASSERT_TRUE(WaitFor([&] { return GuiElementRect(button, rect); }));
  // The 15-pixel image sits around the centre, reaching 7 pixels to each side and its square 4. So
  // 6 to the left lies in the transparent frame and 10 to the left on the bare button face.
  int centreX = rect[2] / 2;
  int centreY = rect[3] / 2;
  EXPECT_EQ(GuiElementPixel(button, centreX, centreY), 0xFF0000u);
  // The background index is transparent: the button face shows through it.
  EXPECT_EQ(GuiElementPixel(button, centreX - 6, centreY),
            GuiElementPixel(button, centreX - 10, centreY));

  IupSetAttribute(button, "ACTIVE", "NO");
  EXPECT_EQ(GuiElementPixel(button, centreX, centreY), 0x0000FFu);
  IupSetAttribute(button, "ACTIVE", "YES");
  EXPECT_EQ(GuiElementPixel(button, centreX, centreY), 0xFF0000u);
  // The images are not children of the dialog, so they are destroyed separately, after the button
  // that names them.
  IupDestroy(dialog);
  IupDestroy(red);
  IupDestroy(blue);
}

// --- Named actions ---------------------------------------------------------------------

int firstCalls = 0;
int secondCalls = 0;
GuiElement* lastActed = nullptr;
int First(GuiElement* element) {
  ++firstCalls;
  lastActed = element;
  return kGuiContinue;
}
int Second(GuiElement*) {
  ++secondCalls;
  return kGuiContinue;
}

// The button holds a name, and each click looks up what is bound to it at that moment. The four
// clicks meet nothing, First, Second and nothing again, so each counter ends at 1.
TEST(GuiActions, ActionNameIsLookedUpWhenTheElementActs) {
  firstCalls = secondCalls = 0;
  GuiElement* button = IupButton("Go", "test_late_cb");
  GuiElement* dialog = IupDialog(button);
  EXPECT_TRUE(GuiClick(button));  // nothing bound: nothing happens
  // An unbound name yields kGuiContinue, so a missing callback does not end a loop.
  EXPECT_EQ(GuiCallAction("test_late_cb", button), kGuiContinue);
  IupSetFunction("test_late_cb", First);
  GuiClick(button);
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(lastActed, button);
  IupSetFunction("test_late_cb", Second);
  GuiClick(button);
  IupSetFunction("test_late_cb", nullptr);
  GuiClick(button);
  EXPECT_EQ(firstCalls, 1);
  EXPECT_EQ(secondCalls, 1);
  IupDestroy(dialog);
}

int closeCalls = 0;
int CloseLoop(GuiElement*) {
  ++closeCalls;
  return kGuiClose;
}

// One way for a user to make a callback return kGuiClose. build stores in *acting the element that
// act is applied to, which may be the dialog itself.
struct ClosingCase {
  const char* name;
  std::function<GuiElement*(GuiElement** acting)> build;  // returns the dialog
  std::function<void(GuiElement*)> act;
};

// GuiRunLater takes a plain function and a pointer, so the element and the action to perform wait
// in these globals until ActNow runs.
GuiElement* actingElement = nullptr;
std::function<void(GuiElement*)> pendingAct;
void ActNow(void*) {
  pendingAct(actingElement);
}

// For each case the dialog is shown, the user's action is queued and the main loop started. The
// loop must end through the callback's kGuiClose; if the time limit ends it,
// RunMainLoopUntilClosed returns false and the case fails.
TEST(GuiActions, ACallbackReturningCloseEndsTheMainLoop) {
  IupSetFunction("test_close_cb", CloseLoop);
  const ClosingCase cases[] = {
      {"button",
       [](GuiElement** acting) { return IupDialog(*acting = IupButton("x", "test_close_cb")); },
       [](GuiElement* e) { GuiClick(e); }},
      {"toggle",
       [](GuiElement** acting) { return IupDialog(*acting = IupToggle("x", "test_close_cb")); },
       [](GuiElement* e) { GuiClick(e); }},
      {"menu item",
       [](GuiElement** acting) {
         *acting = IupItem("Exit", "test_close_cb");
         // The menu is tied to the dialog by name and is not its child, so it is destroyed
         // separately after the cases have run.
         IupSetHandle("test_menu", IupMenu({IupSubmenu("File", IupMenu({*acting}))}));
         GuiElement* dialog = IupDialog(IupLabel("menu"));
         IupSetAttribute(dialog, "MENU", "test_menu");
         return dialog;
       },
       [](GuiElement* e) { GuiClick(e); }},
      {"close box",
       [](GuiElement** acting) {
         *acting = IupDialog(IupLabel("close me"));
         // Here the acting element is the dialog itself, whose close box runs CLOSE_CB.
         IupSetAttribute(*acting, "CLOSE_CB", "test_close_cb");
         return *acting;
       },
       [](GuiElement* e) { GuiCloseDialog(e); }},
      {"valuator",
       [](GuiElement** acting) {
         *acting = IupVal("HORIZONTAL");
         // A valuator's callback also receives the value, so it needs a function of another type
         // than CloseLoop, bound under its own name below.
         IupSetAttribute(*acting, "MOUSEMOVE_CB", "test_close_value_cb");
         return IupDialog(*acting);
       },
       [](GuiElement* e) { GuiMoveValuator(e, 0.5); }},
  };
  IupSetFunction("test_close_value_cb",
                 static_cast<GuiValueCallback>([](GuiElement*, double) { return kGuiClose; }));
  for (const ClosingCase& closing : cases) {
    SCOPED_TRACE(closing.name);
    closeCalls = 0;
    GuiElement* dialog = closing.build(&actingElement);
    IupShowXY(dialog, kGuiCenter, kGuiCenter);
    pendingAct = closing.act;
    // Delayed so that the action runs from inside the main loop, which is started only on the next
    // line.
    GuiRunLater(50, ActNow, nullptr);
    EXPECT_TRUE(RunMainLoopUntilClosed());
    IupDestroy(dialog);
  }
  IupDestroy(IupGetHandle("test_menu"));
  IupSetFunction("test_close_cb", nullptr);
  IupSetFunction("test_close_value_cb", nullptr);
}

// No main loop runs here. kGuiContinue from CLOSE_CB lets the dialog hide, but the element lives
// on until IupDestroy.
TEST(GuiActions, CloseBoxWithContinueClosesOnlyTheDialog) {
  closeCalls = 0;
  IupSetFunction("test_continue_close_cb", [](GuiElement*) {
    ++closeCalls;
    return kGuiContinue;
  });
  GuiElement* dialog = IupDialog(IupLabel("close me"));
  IupSetAttribute(dialog, "CLOSE_CB", "test_continue_close_cb");
  IupShowXY(dialog, kGuiCenter, kGuiCenter);
  EXPECT_TRUE(GuiCloseDialog(dialog));
  EXPECT_EQ(closeCalls, 1);
  EXPECT_STREQ(IupGetAttribute(dialog, "VISIBLE"), "NO");
  IupDestroy(dialog);
  IupSetFunction("test_continue_close_cb", nullptr);
}

std::vector<double> reportedValues;
int RecordValue(GuiElement*, double value) {
  reportedValues.push_back(value);
  return kGuiContinue;
}

// Setting VALUE reports nothing, while each movement by the user is reported once. The value is
// clamped before the callback sees it: moving to 80 with MAX 50 reports 50 and stores 50.
TEST(GuiActions, ValuatorReportsTheMovedValueWithinItsRange) {
  reportedValues.clear();
  IupSetFunction("test_val_cb", RecordValue);
  GuiElement* valuator = IupVal("HORIZONTAL");
  IupSetAttributes(valuator, "MOUSEMOVE_CB=test_val_cb, MIN=0, MAX=50, VALUE=25");
  GuiElement* dialog = IupDialog(valuator);
  EXPECT_STREQ(IupGetAttribute(valuator, "VALUE"), "25");
  EXPECT_TRUE(reportedValues.empty());  // set by the program, not moved by the user
  GuiMoveValuator(valuator, 10.0);
  GuiMoveValuator(valuator, 80.0);
  ASSERT_EQ(reportedValues.size(), 2u);
  EXPECT_NEAR(reportedValues[0], 10.0, 0.01);
  EXPECT_DOUBLE_EQ(reportedValues[1], 50.0);
  EXPECT_DOUBLE_EQ(std::atof(IupGetAttribute(valuator, "VALUE")), 50.0);
  IupDestroy(dialog);
  IupSetFunction("test_val_cb", nullptr);
}

// --- Idle function -------------------------------------------------------------------------

int idleCalls = 0;
int CountIdle() {
  ++idleCalls;
  return kGuiContinue;
}
// Returns kGuiClose on its 20th call. A count of exactly 20 afterwards shows that the idle
// function is not called again once it has ended the loop.
int IdleThenClose() {
  return ++idleCalls >= 20 ? kGuiClose : kGuiContinue;
}

TEST(GuiIdle, RunsOverAndOverUntilRemovedAndMayEndTheLoop) {
  idleCalls = 0;
  IupSetFunction("iup-idle", CountIdle);
  GuiProcessEvents(100);
  EXPECT_GT(idleCalls, 20);
  IupSetFunction("iup-idle", nullptr);
  // Lets a call that is already queued run before the count is taken as final.
  GuiProcessEvents(10);
  int afterRemoval = idleCalls;
  GuiProcessEvents(100);
  EXPECT_EQ(idleCalls, afterRemoval);

  idleCalls = 0;
  IupSetFunction("iup-idle", IdleThenClose);
  EXPECT_TRUE(RunMainLoopUntilClosed());
  EXPECT_EQ(idleCalls, 20);
  IupSetFunction("iup-idle", nullptr);
}

// --- Timers and the second thread's loop -------------------------------------------------

std::atomic<int> ticks{0};
std::atomic<int> ticksElsewhere{0};
// Written by the timer's thread before it creates the timer, so every tick compares against a
// settled value.
std::thread::id timerThreadId;
// Sorts ticks by thread: a timer must fire in the loop of the thread that created it.
int Tick(GuiElement*) {
  if (std::this_thread::get_id() == timerThreadId) {
    ++ticks;
  } else {
    ++ticksElsewhere;
  }
  return kGuiContinue;
}

// A second thread creates a timer and runs its own loop while the main thread sleeps and pumps no
// events. The main thread then stops, restarts and destroys the timer from outside, and at last
// ends the loop.
TEST(GuiTimer, FiresInItsThreadsLoopWhileTheMainThreadIsBlocked) {
  std::atomic<GuiElement*> timer{nullptr};
  std::atomic<bool> loopReturned{false};
  IupSetFunction("test_timer_cb", Tick);
  std::thread counter([&] {
    timerThreadId = std::this_thread::get_id();
    GuiElement* created = IupTimer();
    IupSetAttributes(created, "TIME=20, RUN=YES, ACTION_CB=test_timer_cb");
    // Published only after the attributes are set, so the main thread, which polls this pointer,
    // sees a finished timer.
    timer = created;
    IupMainLoop();
    loopReturned = true;
    IupClose();  // does nothing on this thread
  });
  while (!timer)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // 200 ms hold about ten periods of 20 ms; asking for 5 ticks leaves room for a loaded machine.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the main thread blocked
  EXPECT_GE(ticks.load(), 5);
  EXPECT_EQ(ticksElsewhere.load(), 0);

  IupSetAttribute(timer, "RUN", "NO");  // from the main thread
  // Three periods, so that a tick already on its way lands before the count is noted.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  int stopped = ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(ticks.load(), stopped);
  IupSetAttribute(timer, "RUN", "YES");
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_GT(ticks.load(), stopped);

  IupDestroy(timer);  // from the main thread while the loop runs
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  int destroyed = ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(ticks.load(), destroyed);
  // Losing its timer does not end the loop. That takes GuiQuitThreadLoops, after which the thread
  // can be joined.
  EXPECT_FALSE(loopReturned);
  GuiQuitThreadLoops();
  counter.join();
  EXPECT_TRUE(loopReturned);

  // A thread that reaches its loop only after the request still ends.
  std::thread late([] {
    // This loop starts some 50 ms after the request, so the request must have been remembered.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    IupMainLoop();
  });
  auto start = std::chrono::steady_clock::now();
  late.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  IupSetFunction("test_timer_cb", nullptr);
}

// --- GL canvases ---------------------------------------------------------------------------

struct ResizeRecord {
  std::thread::id thread;
  int width;
  int height;
};
// Guards resizes, to which the GUI thread and the drawing threads both append.
std::mutex canvasRecordMutex;
std::vector<ResizeRecord> resizes;
// Also runs when a drawing thread first makes the canvas current, because the viewport belongs to
// a GL context. It is called on that same thread, which is why the record keeps the thread id.
int Resize(GuiElement* canvas, int width, int height) {
  IupGLMakeCurrent(canvas);
  glViewport(0, 0, width, height);
  std::lock_guard<std::mutex> lock(canvasRecordMutex);
  resizes.push_back({std::this_thread::get_id(), width, height});
  return kGuiContinue;
}

std::atomic<int> paints{0};
uint32_t paintedPixel = 0;
// -1 has all bits set, so if the query fails the core profile bit still shows and the check on it
// fails.
GLint paintedProfileMask = -1;
int PaintRed(GuiElement* canvas) {
  IupGLMakeCurrent(canvas);
  glClearColor(1, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  uint8_t rgb[3] = {};
  // Read before the swap, as the back buffer's content is undefined after it.
  glReadBuffer(GL_BACK);
  glReadPixels(10, 10, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
  paintedPixel = rgb[0] << 16 | rgb[1] << 8 | rgb[2];
  glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &paintedProfileMask);
  IupGLSwapBuffers(canvas);
  // Counted last, so paints > 0 means that the pixel and the profile mask have been recorded.
  ++paints;
  return kGuiContinue;
}

// Shows one 320x240 canvas that PaintRed fills. SetUp returns after the first paint, so a test
// starts with a sized and drawn canvas; if no paint comes in time, the failed assertion keeps the
// test body from running.
class GuiCanvas : public ::testing::Test {
 protected:
  void SetUp() override {
    resizes.clear();
    paints = 0;
    IupSetFunction("test_paint_cb", PaintRed);
    IupSetFunction("test_resize_cb", Resize);
    canvas = IupGLCanvas("test_paint_cb");
    IupSetAttributes(canvas,
                     "BORDER=NO, EXPAND=YES, RASTERSIZE=320x240, BUFFER=DOUBLE, "
                     "RESIZE_CB=test_resize_cb");
    dialog = IupDialog(canvas);
    IupSetAttribute(dialog, "SHRINK", "NO");
    IupShowXY(dialog, 0, 0);
    ASSERT_TRUE(WaitFor([] { return paints > 0; }));
  }
  void TearDown() override {
    IupDestroy(dialog);
    IupSetFunction("test_paint_cb", nullptr);
    IupSetFunction("test_resize_cb", nullptr);
  }
  GuiElement* canvas = nullptr;
  GuiElement* dialog = nullptr;
};

TEST_F(GuiCanvas, RepaintDrawsWithACompatibilityContextAndShowsOnScreen) {
  EXPECT_EQ(paintedPixel, 0xFF0000u);
  EXPECT_EQ(paintedProfileMask & GL_CONTEXT_CORE_PROFILE_BIT, 0);
  int rect[4] = {};
  ASSERT_TRUE(GuiElementRect(canvas, rect));
  EXPECT_EQ(rect[2], 320);
  EXPECT_EQ(rect[3], 240);
  // Gives the swapped frame time to reach the screen before it is captured.
  GuiProcessEvents(100);
  EXPECT_EQ(ScreenPixel(rect[0] + 160, rect[1] + 120), 0xFF0000u);
  std::lock_guard<std::mutex> lock(canvasRecordMutex);
  ASSERT_FALSE(resizes.empty());
  EXPECT_EQ(resizes.back().width, 320);
  EXPECT_EQ(resizes.back().height, 240);
}

TEST_F(GuiCanvas, FreeglutDrawsInACanvasContext) {
  IupGLMakeCurrent(canvas);
  glEnable(GL_DEPTH_TEST);
  // Fixed-function lighting and raster positions exist only in a compatibility context; in a core
  // one these calls would leave an error for glGetError below.
  glEnable(GL_LIGHTING);
  glEnable(GL_LIGHT0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glutSolidTorus(0.2, 0.6, 12, 24);
  glDisable(GL_LIGHTING);
  glRasterPos2f(10, 10);
  glutBitmapCharacter(GLUT_BITMAP_TIMES_ROMAN_24, '7');
  EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
  // The swap also ends this thread's hold on the canvas.
  IupGLSwapBuffers(canvas);
}

// IupGLMakeCurrent must have run RESIZE_CB on the worker's thread by the time it returns, so the
// worker looks at the last record at once. The count at the end shows that taking the same canvas
// again adds no second record.
TEST_F(GuiCanvas, EachDrawingThreadGetsTheResizeCallbackFirst) {
  std::vector<std::string> order;
  uint32_t workerPixel = 0;
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    IupGLMakeCurrent(canvas);
    {
      std::lock_guard<std::mutex> lock(canvasRecordMutex);
      // The GUI thread has recorded sizes too, so a record alone proves nothing; it must carry
      // this thread's id.
      bool resized = !resizes.empty() && resizes.back().thread == workerId;
      order.push_back(resized ? "resized" : "not resized");
    }
    glClearColor(0, 1, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    uint8_t rgb[3] = {};
    glReadPixels(5, 5, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    workerPixel = rgb[0] << 16 | rgb[1] << 8 | rgb[2];
    GLint mask = -1;
    glGetIntegerv(GL_CONTEXT_PROFILE_MASK, &mask);
    EXPECT_EQ(mask & GL_CONTEXT_CORE_PROFILE_BIT, 0);
    IupGLSwapBuffers(canvas);
    IupGLMakeCurrent(canvas);  // the same context again: no second resize
  });
  // After the join the worker's plain local variables can be read without a lock.
  worker.join();
  ASSERT_EQ(order.size(), 1u);
  EXPECT_EQ(order[0], "resized");
  EXPECT_EQ(workerPixel, 0x00FF00u);
  std::lock_guard<std::mutex> lock(canvasRecordMutex);
  int workerResizes = 0;
  for (const ResizeRecord& record : resizes) {
    if (record.thread != workerId) continue;
    ++workerResizes;
    EXPECT_EQ(record.width, 320);
    EXPECT_EQ(record.height, 240);
  }
  EXPECT_EQ(workerResizes, 1);
}

// A thread that draws the canvas in `colour` every 20 ms, as the counter's does.
class DrawingThread {
 public:
  // Each round takes the canvas, clears it and gives it back by swapping. The sleep comes after
  // the swap, so the canvas is free for other threads meanwhile.
  DrawingThread(GuiElement* canvas, uint32_t colour)
      : worker([this, canvas, colour] {
          while (!stop) {
            IupGLMakeCurrent(canvas);
            // Splits 0xRRGGBB into components: 0x00FF00 gives (0, 1, 0).
            glClearColor((colour >> 16) / 255.0f, (colour >> 8 & 0xFF) / 255.0f,
                         (colour & 0xFF) / 255.0f, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            IupGLSwapBuffers(canvas);
            ++draws;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  // The object is local to a test body, so the thread is joined before the fixture's TearDown
  // destroys the canvas.
  ~DrawingThread() {
    stop = true;
    worker.join();
  }
  std::atomic<int> draws{0};

 private:
  std::atomic<bool> stop{false};
  // Declared last because members are initialised in order: the thread starts at once and uses
  // stop and draws.
  std::thread worker;
};

// Closing a dialog by its close box destroys its native window while another
// thread draws its canvas: the drawing goes nowhere (it once ran away, a
// context left current on a window that was gone) and shows again with the
// dialog.
TEST_F(GuiCanvas, ADialogClosedWhileAnotherThreadDrawsCostsNothingAndShowsAgain) {
  DrawingThread drawing(canvas, 0x00FF00);
  ASSERT_TRUE(WaitFor([&] { return drawing.draws > 5; }));
  int rect[4] = {};
  ASSERT_TRUE(GuiElementRect(canvas, rect));
  // The canvas was red from PaintRed, so green on the screen proves that the thread's frames
  // arrive there.
  ASSERT_TRUE(WaitFor([&] { return ScreenPixel(rect[0] + 160, rect[1] + 120) == 0x00FF00u; }));

  ASSERT_TRUE(GuiCloseDialog(dialog));
  EXPECT_EQ(std::string(IupGetAttribute(dialog, "VISIBLE")), "NO");
  const double before = ResidentMegabytes();
  const int drawsBefore = drawing.draws;
  // A condition that stays false turns this into 1.5 s of plain event handling. At 20 ms a round
  // the thread could draw about 75 times in it; more than 20 shows that the missing window does
  // not hold it up.
  WaitFor([] { return false; }, 1500);
  EXPECT_GT(drawing.draws - drawsBefore, 20) << "the thread draws on while the dialog is closed";
  // Drawing to a window that is gone must not pile up memory; the 20 MB allow for ordinary
  // variation.
  EXPECT_LT(ResidentMegabytes() - before, 20.0);

  IupShowXY(dialog, 0, 0);
  // The dialog has a new native window now, so the rectangle is asked for again.
  ASSERT_TRUE(GuiElementRect(canvas, rect));
  EXPECT_TRUE(WaitFor([&] { return ScreenPixel(rect[0] + 160, rect[1] + 120) == 0x00FF00u; }))
      << "the thread's drawing shows again";
}

// The GUI thread's repaints and another thread's drawing take turns.
TEST_F(GuiCanvas, TwoThreadsTakeTurnsOnOneCanvas) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  // One drawing turn. inside is raised after the canvas is taken and lowered before the swap gives
  // it away, so any value but 1 means that two threads held the canvas together.
  const auto unit = [&](uint32_t colour) {
    IupGLMakeCurrent(canvas);
    if (++inside != 1) ++overlaps;
    glClearColor(colour >> 16 ? 1.0f : 0.0f, colour & 0xFF ? 1.0f : 0.0f, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    --inside;
    IupGLSwapBuffers(canvas);
  };
  std::thread worker([&] {
    for (int i = 0; i < 300; ++i)
      unit(0x0000FF);
  });
  for (int i = 0; i < 300; ++i) {
    unit(0xFF0000);
    // Lets the GUI thread's own repaints mix in with the turns.
    if (i % 10 == 0) GuiProcessEvents(1);
  }
  worker.join();
  EXPECT_EQ(overlaps.load(), 0);
}

#ifdef VISTARO_GL_CHECKS
// Breaks the rule on purpose: it takes the canvas and returns without the IupGLSwapBuffers that
// gives it back.
int TakeAndKeep(GuiElement* canvas) {
  IupGLMakeCurrent(canvas);
  return kGuiContinue;
}

// The test builds stop at a canvas a callback took and did not give back:
// another thread would wait for it for ever.
TEST_F(GuiCanvas, ACanvasKeptAfterItsCallbackStopsTheTestBuilds) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The threadsafe style set above runs each dying statement in a newly started copy of the
  // program, as a plain fork is unreliable once other threads exist. The canvas of the parent
  // process is not touched by it.
  IupSetFunction("test_keep_cb", TakeAndKeep);
  EXPECT_DEATH(GuiCallAction("test_keep_cb", canvas),
               "GL canvas \"test_paint_cb\": still taken when its callback returned");
  // Swapping requires that the same thread took the canvas first. The message identifies the
  // canvas by its action name.
  EXPECT_DEATH(IupGLSwapBuffers(canvas),
               "GL canvas \"test_paint_cb\": swapped by a thread that has not made it current");
  IupSetFunction("test_keep_cb", nullptr);
}
#endif

// --- The shell's main window layout ---------------------------------------------------------

TEST(GuiLayout, MainWindowHasFourCanvasesInTwoRowsAroundTheMiddleRow) {
  // Builds a main window from nested boxes: a top row, two canvases, a middle row, two more
  // canvases and a status row. The positions the toolkit worked out are then compared in screen
  // pixels. Nothing is clicked, so the action names need no functions behind them.
  GuiElement* canvases[4];
  for (GuiElement*& canvas : canvases) {
    canvas = IupGLCanvas("nothing_bound_cb");
    IupSetAttributes(canvas, "BORDER=NO, EXPAND=YES, RASTERSIZE=320x240, BUFFER=DOUBLE");
  }
  GuiElement* status = IupLabel("status");
  IupSetAttributes(status, "EXPAND=HORIZONTAL, FONT=COURIER_NORMAL_10");
  GuiElement* upper = IupHbox({canvases[0], canvases[1]});
  GuiElement* lower = IupHbox({canvases[2], canvases[3]});
  IupSetAttribute(upper, "GAP", "5");
  IupSetAttribute(lower, "GAP", "5");
  GuiElement* middle =
      IupHbox({IupToggle("", "a"), IupFill(), IupToggle("", "b"), IupVal("HORIZONTAL"),
               IupVal("HORIZONTAL"), IupFill(), IupToggle("", "c")});
  IupSetAttributes(middle, "ALIGNMENT=ACENTER, MARGIN=2x2");
  GuiElement* top = IupHbox({IupHbox({IupButton("", "a"), IupToggle("", "b")}), IupFill(),
                             IupHbox({IupToggle("", "c")}), IupFill(), IupButton("", "d")});
  GuiElement* statusRow = IupHbox({IupFrame(IupHbox({status}))});
  IupSetAttributes(statusRow, "MARGIN=5x5");
  IupSetHandle("test_app_menu", IupMenu({IupSubmenu("File", IupMenu({IupItem("Exit", "x")}))}));
  GuiElement* dialog = IupDialog(IupVbox({top, IupVbox({upper, middle, lower}), statusRow}));
  IupSetAttributes(dialog, "MENU=test_app_menu, TITLE=Vistaro, SHRINK=NO");
  IupSetHandle("test_app_dialog", dialog);
  // kGuiCenterParent finds its dialog through this global, which holds a handle name and not a
  // pointer, so the handle is set first.
  IupSetGlobal("PARENTDIALOG", "test_app_dialog");
  IupShowXY(dialog, kGuiCenter, kGuiCenter);

  int rects[4][4] = {};
  // The canvases may come up one after another, so the wait lasts until all four have a rectangle.
  ASSERT_TRUE(WaitFor([&] {
    for (int index = 0; index < 4; ++index) {
      if (!GuiElementRect(canvases[index], rects[index])) return false;
    }
    return true;
  }));
  for (auto& rect : rects) {
    EXPECT_EQ(rect[2], 320);
    EXPECT_EQ(rect[3], 240);
  }
  EXPECT_EQ(rects[1][0], rects[0][0] + 325);  // side by side, 5 apart
  EXPECT_EQ(rects[1][1], rects[0][1]);
  EXPECT_EQ(rects[2][0], rects[0][0]);
  int middleRect[4] = {};
  int statusRect[4] = {};
  int dialogRect[4] = {};
  ASSERT_TRUE(GuiElementRect(middle, middleRect));
  ASSERT_TRUE(GuiElementRect(status, statusRect));
  ASSERT_TRUE(GuiElementRect(dialog, dialogRect));
  // The box around the rows adds no gap: the middle row starts right under the 240-pixel canvases,
  // and the lower canvases start right under the middle row.
  EXPECT_EQ(middleRect[1], rects[0][1] + 240);
  EXPECT_EQ(rects[2][1], middleRect[1] + middleRect[3]);
  EXPECT_GT(statusRect[1], rects[2][1] + 240);
  // kGuiCenter: the middle of the 1280x1024 screen.
  EXPECT_NEAR(dialogRect[0] + dialogRect[2] / 2, 640, 2);
  // The tolerance of 2 absorbs the rounding when sizes are halved.
  EXPECT_NEAR(dialogRect[1] + dialogRect[3] / 2, 512, 2);

  // kGuiCenterParent: the middle of the "PARENTDIALOG" dialog.
  GuiElement* counter = IupDialog(IupLabel("counter"));
  IupShowXY(counter, kGuiCenterParent, kGuiCenterParent);
  int counterRect[4] = {};
  ASSERT_TRUE(WaitFor([&] { return GuiElementRect(counter, counterRect); }));
  EXPECT_NEAR(counterRect[0] + counterRect[2] / 2, dialogRect[0] + dialogRect[2] / 2, 2);
  EXPECT_NEAR(counterRect[1] + counterRect[3] / 2, dialogRect[1] + dialogRect[3] / 2, 2);
  // Cleared before the dialog it names is destroyed, so later dialogs do not look for it.
  IupSetGlobal("PARENTDIALOG", nullptr);
  IupDestroy(counter);
  IupDestroy(dialog);
  IupDestroy(IupGetHandle("test_app_menu"));
}

// --- Modal dialogs -----------------------------------------------------------------------------

TEST(GuiDialogs, MessageBoxReturnsOnOk) {
  // The answer is queued first because IupMessage blocks until its dialog is closed. ok lives on
  // the stack and is passed by address, so it must outlast that call.
  PendingAnswer ok{"OK"};
  GuiRunLater(20, AnswerWhenShown, &ok);
  IupMessage("Error!", "No Capture Device available!");
  EXPECT_GT(ok.triesLeft, 0);
}

// The preselected item is given counting from 1, but the result counts from 0: a bare OK accepts
// alpha and gives 0, choosing beta gives 1 and Cancel gives -1.
TEST(GuiDialogs, ListDialogReturnsTheChosenIndexOrMinusOne) {
  const char* const items[] = {"alpha", "beta", "gamma"};
  const struct {
    const char* answer;
    int expected;
  } cases[] = {{"OK", 0}, {"beta", 1}, {"Cancel", -1}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.answer);
    PendingAnswer pending{entry.answer};
    GuiRunLater(20, AnswerWhenShown, &pending);
    EXPECT_EQ(IupListDialog(1, "Devices", 3, items, 1, 20, 10, nullptr), entry.expected);
  }
}

// STATUS tells the outcomes apart: -1 for Cancel, 0 for a file that exists and 1 for a name that
// is new. The scratch folder is declared first and so outlasts the dialogs that work in it.
TEST(GuiDialogs, FileDialogReportsCancelExistingAndNewFiles) {
  const ScratchFolder directory;
  const std::string existing = directory / "existing.avi";
  // The temporary stream closes at the end of the statement, so the file is on disk before a
  // dialog opens.
  std::ofstream(existing) << "x";
  const std::string fresh = directory / "fresh.avi";
  const struct {
    const char* type;
    std::string answer;
    const char* status;
    std::string value;
  } cases[] = {
      {"OPEN", "Cancel", "-1", ""}, {"OPEN", existing, "0", existing}, {"SAVE", fresh, "1", fresh}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.answer);
    GuiElement* files = IupFileDlg();
    IupSetfAttribute(files, "DIALOGTYPE", "%s", entry.type);
    // The quotes keep the comma inside the title from ending the value.
    IupSetAttributes(files, "TITLE=\"Save, please\", FILTER=\"*.avi\", FILTERINFO=\"AVI files\"");
    IupSetAttribute(files, "FILE", "start.avi");
    IupSetAttribute(files, "DIRECTORY", directory.path().c_str());
    PendingAnswer pending{entry.answer};
    GuiRunLater(20, AnswerWhenShown, &pending);
    IupPopup(files, kGuiCurrent, kGuiCurrent);
    EXPECT_STREQ(IupGetAttribute(files, "STATUS"), entry.status);
    // A null VALUE is treated as the empty string, which is what the Cancel case expects.
    const char* value = IupGetAttribute(files, "VALUE");
    EXPECT_EQ(value ? value : "", entry.value);
    IupDestroy(files);
  }
}

int listPicks = 0;
int RecordPick(GuiElement*) {
  ++listPicks;
  return kGuiContinue;
}
int PopupOk(GuiElement*) {
  return kGuiClose;
}

// One dialog is popped up twice, so it must survive being closed. Answering OK leaves the list at
// 3 with no pick, while choosing beta moves it to 2 and calls the pick action once.
TEST(GuiDialogs, PopupDialogWithListAndTextClosesOnCloseResultOnly) {
  IupSetFunction("test_list_pick", RecordPick);
  IupSetFunction("test_popup_ok", PopupOk);
  GuiElement* list = IupList("test_list_pick");
  IupSetAttributes(list, "1=alpha, 2=beta, 3=gamma");
  IupSetAttribute(list, "VALUE", "3");
  GuiElement* text = IupText(nullptr);
  IupSetAttribute(text, "VALUE", "2000");
  GuiElement* dialog = IupDialog(
      IupVbox({list, text, IupButton("OK", "test_popup_ok"), IupButton("Cancel", nullptr)}));
  // Set before showing: stored values are read back as set; programmatic
  // changes are not picks.
  EXPECT_STREQ(IupGetAttribute(list, "VALUE"), "3");
  EXPECT_STREQ(IupGetAttribute(text, "VALUE"), "2000");
  const struct {
    const char* answer;
    const char* listValue;
    int picks;
  } cases[] = {{"OK", "3", 0}, {"beta", "2", 1}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.answer);
    listPicks = 0;
    // Puts the choice back before each round. As the program sets it, it must not count as a pick,
    // or the OK case would see one.
    IupSetAttribute(list, "VALUE", "3");
    PendingAnswer pending{entry.answer};
    GuiRunLater(20, AnswerWhenShown, &pending);
    // The OK action returns kGuiClose: it ends the popup, not a main loop
    // (none runs here, so a leaked exit would end the next one at once).
    EXPECT_EQ(IupPopup(dialog, kGuiCenter, kGuiCenter), 0);
    EXPECT_GT(pending.triesLeft, 0);
    EXPECT_STREQ(IupGetAttribute(list, "VALUE"), entry.listValue);
    EXPECT_EQ(listPicks, entry.picks);
    EXPECT_STREQ(IupGetAttribute(text, "VALUE"), "2000");
    int rect[4];
    EXPECT_FALSE(GuiElementRect(dialog, rect)) << "the popup must be hidden again";
  }
  // Unsetting an entry ends the list there; an out-of-range value chooses nothing.
  IupSetAttribute(list, "2", nullptr);
  IupSetAttribute(list, "VALUE", "2");
  EXPECT_STREQ(IupGetAttribute(list, "VALUE"), "0");
  IupSetAttribute(list, "VALUE", "1");
  EXPECT_STREQ(IupGetAttribute(list, "VALUE"), "1");
  // A main loop started after the popup still runs until something ends it.
  EXPECT_FALSE(RunMainLoopUntilClosed(200));
  IupDestroy(dialog);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Just a notice; the skipping itself happens in ToolkitEnvironment::SetUp.
  if (!std::getenv("DISPLAY")) std::printf("gui_toolkit_tests: DISPLAY is not set, skipping\n");
  ::testing::AddGlobalTestEnvironment(new ToolkitEnvironment);  // gtest takes ownership
  return RUN_ALL_TESTS();
}
