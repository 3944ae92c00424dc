// The counter window in a real X server: loading the digit pictures (search
// order, failures and their messages), the dialog and its button, the number
// drawn and read back off the screen, the repaint, one-frame mode's step in
// the frame loop, and the counter thread's timer. One toolkit per process,
// so the tests share one main window, in order; the thread test comes last.
#include "app/counter_window.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_loop.h"
#include "app/main_window.h"
#include "app/shell_state.h"
#include "app/toolbar_icons.h"
#include "app/video_channel.h"
#include "gui/gui_toolkit.h"
#include "media/image_file.h"
#include "tests/gui_test_support.h"
#include "tests/scratch_folder.h"
#include "tests/screen_shot.h"
#include "tests/synthetic/counter_screen.h"
#include "tests/test_frame_source.h"

namespace {

namespace fs = std::filesystem;

// A test picture of `digit` (top row first): its own colour and a black bar
// whose height says the digit, so every picture differs from the others.
std::vector<unsigned char> TestDigitPixels(int digit, int width, int height, int shade = 0) {
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* p = &pixels[(static_cast<size_t>(y) * width + x) * 3];
      const bool bar = x >= 40 && x < 130 && y >= 20 && y < 20 + 20 * (digit + 1);
      p[0] = bar ? 0 : static_cast<unsigned char>(25 * digit + shade);
      p[1] = bar ? 0 : static_cast<unsigned char>(250 - 20 * digit);
      p[2] = bar ? 0 : static_cast<unsigned char>(100 + shade);
    }
  }
  return pixels;
}

void WriteJpeg(const std::string& path, const std::vector<unsigned char>& pixels, int width,
               int height, bool grey = false) {
  tjhandle encoder = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  std::vector<unsigned char> source = pixels;
  if (grey) {
    source.resize(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < source.size(); ++i)
      source[i] = pixels[3 * i + 1];
  }
  ASSERT_EQ(tjCompress2(encoder, source.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB,
                        &jpeg, &size, grey ? TJSAMP_GRAY : TJSAMP_444, 95, 0),
            0);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(jpeg), size);
  tjFree(jpeg);
  tjDestroy(encoder);
}

void WriteDigit(const std::string& folder, int digit, int shade = 0, int height = kDigitHeight,
                bool grey = false) {
  WriteJpeg(folder + "/" + std::to_string(digit) + ".jpg",
            TestDigitPixels(digit, kDigitWidth, height, shade), kDigitWidth, height, grey);
}

// The picture as the program reads it (bottom row first), or empty.
std::vector<uint8_t> Decoded(const std::string& path) {
  int error = 0;
  ImageFile* file = ImageFileOpen(path.c_str(), &error);
  if (!file) return {};
  std::vector<uint8_t> pixels(kDigitBytes);
  int width = 0, height = 0, mode = 0, type = 0;
  ImageFileReadInfo(file, 0, &width, &height, &mode, &type);
  if (width != kDigitWidth || height != kDigitHeight ||
      ImageFileReadData(file, pixels.data(), 0, kImageColorRgb) != 0) {
    pixels.clear();
  }
  ImageFileClose(file);
  return pixels;
}

// A folder tree root/a/b for the search order, entered while the test runs.
class DigitFolders {
 public:
  DigitFolders() {
    fs::create_directories(root_ / "a/b");
    previous_ = fs::current_path();
    fs::current_path(root_ / "a/b");
  }
  ~DigitFolders() { fs::current_path(previous_); }
  std::string Here() const { return root_ / "a/b"; }
  std::string Up() const { return root_ / "a"; }
  std::string UpUp() const { return root_.path(); }

 private:
  const ScratchFolder root_;
  fs::path previous_;
};

void ForgetDigits() {
  ReleaseDigitImages();
  IupSetAttribute(showCounterButton, "ACTIVE", "NO");
}

// Answers the next modal dialog with `answer` once it is up.
void AnswerLater(const std::string& answer) {
  static std::string text;
  text = answer;
  GuiRunLater(
      300, [](void*) { GuiAnswerModal(text.c_str()); }, nullptr);
}

// The number the counter canvas shows on the screen now.
std::string NumberOnScreen() {
  GuiProcessEvents(150);
  int rect[4] = {0, 0, 0, 0};
  if (!GuiElementRect(counterCanvas, rect)) return "not shown";
  const ScreenShot shot = TakeScreenShot();
  const ScreenImage screen{shot.width, shot.height, shot.rgb.data()};
  return ReadCounter(screen, rect[0], rect[1] + rect[3] - 1, digitImages);
}

TestFrameSource* source = nullptr;

class CounterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto device = std::make_unique<TestFrameSource>("Test camera");
    source = device.get();
    RegisterCaptureDriver(std::move(device));
    IupOpen();
    BuildIcons();
    RegisterAviFormat();
    CreateMainWindow();
    SetupGraphicsState();
    GuiProcessEvents(200);
  }
  void SetUp() override { ForgetDigits(); }
};

TEST_F(CounterTest, DigitsAreFoundHereThenOneUpThenTwoUp) {
  DigitFolders folders;
  for (int digit = 0; digit <= 9; ++digit)
    WriteDigit(folders.UpUp(), digit);
  WriteDigit(folders.Up(), 3, 40);
  WriteDigit(folders.UpUp(), 3, 80);  // hidden by the one above
  WriteDigit(folders.Here(), 5, 40);
  WriteDigit(folders.Up(), 5, 80);  // hidden by the one here

  EXPECT_EQ(StandardOutputOf(LoadDigitImages), "");
  ASSERT_TRUE(AllDigitsLoaded());
  EXPECT_EQ(digitImages[0], Decoded(folders.UpUp() + "/0.jpg"));
  EXPECT_EQ(digitImages[3], Decoded(folders.Up() + "/3.jpg"));
  EXPECT_EQ(digitImages[5], Decoded(folders.Here() + "/5.jpg"));
  EXPECT_NE(digitImages[5], Decoded(folders.Up() + "/5.jpg"));
  EXPECT_EQ(Attr(showCounterButton, "ACTIVE"), "YES");
}

TEST_F(CounterTest, LoadingStopsAtTheFirstFailureWithItsMessage) {
  const struct {
    const char* name;
    int brokenDigit;
    const char* broken;  // "short": 172 x 255; "missing" + dialog answer
    const char* answer;
    const char* message;
    int loaded;  // digits loaded before the stop
  } cases[] = {
      {"a picture one row short", 4, "short", nullptr, "Error loading image: incorrect size\n", 4},
      {"digit 0 missing, dialog cancelled", 0, "missing", "Cancel", "", 0},
      {"digit 0 missing, a non-JPEG chosen", 0, "missing", "not_a_picture/0.jpg",
       "Error opening image 0.jpg: 3\n", 0},
      {"digit 7 missing, the right file chosen", 7, "missing", "elsewhere/7.jpg", "", 10},
      {"a greyscale picture", 2, "grey", nullptr, "", 10},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    ForgetDigits();
    DigitFolders folders;
    for (int digit = 0; digit <= 9; ++digit) {
      if (digit != entry.brokenDigit) WriteDigit(folders.Here(), digit);
    }
    const std::string broken(entry.broken);
    if (broken == "short") WriteDigit(folders.Here(), entry.brokenDigit, 0, kDigitHeight - 1);
    if (broken == "grey") WriteDigit(folders.Here(), entry.brokenDigit, 0, kDigitHeight, true);
    fs::create_directories("not_a_picture");
    std::ofstream("not_a_picture/0.jpg") << "plain text, not a picture\n";
    fs::create_directories("elsewhere");
    WriteDigit(folders.Here() + "/elsewhere", 7);
    if (entry.answer) {
      const std::string answer(entry.answer);
      AnswerLater(answer == "Cancel" ? answer : folders.Here() + "/" + answer);
    }

    EXPECT_EQ(StandardOutputOf(LoadDigitImages), entry.message);
    int loaded = 0;
    for (const auto& digit : digitImages)
      loaded += !digit.empty();
    EXPECT_EQ(loaded, entry.loaded);
    for (int digit = 0; digit < entry.loaded; ++digit)
      EXPECT_EQ(digitImages[digit].size(), static_cast<size_t>(kDigitBytes));
    EXPECT_EQ(Attr(showCounterButton, "ACTIVE"), entry.loaded == 10 ? "YES" : "NO");
    if (broken == "grey") {
      const std::vector<uint8_t>& grey = digitImages[entry.brokenDigit];
      int unequal = 0;
      for (size_t i = 0; i < grey.size(); i += 3)
        unequal += grey[i] != grey[i + 1] || grey[i] != grey[i + 2];
      EXPECT_EQ(unequal, 0) << "a greyscale picture is drawn as grey RGB";
    }
  }
}

TEST_F(CounterTest, TheButtonShowsTheDialogOnceAndAgainAfterItsCloseBox) {
  ShowCounterCallback(showCounterButton);
  GuiProcessEvents(200);
  EXPECT_EQ(counterShown, 1);
  EXPECT_EQ(Attr(counterDialog, "VISIBLE"), "YES");
  EXPECT_EQ(Attr(counterDialog, "TITLE"), "Counter");
  int before[4], after[4];
  ASSERT_TRUE(GuiElementRect(counterCanvas, before));
  EXPECT_EQ(before[2], 688);
  EXPECT_EQ(before[3], 256);
  ShowCounterCallback(showCounterButton);  // shown already: nothing happens
  GuiProcessEvents(100);
  ASSERT_TRUE(GuiElementRect(counterCanvas, after));
  EXPECT_EQ(std::vector<int>(before, before + 4), std::vector<int>(after, after + 4));

  ASSERT_TRUE(GuiCloseDialog(counterDialog));
  GuiProcessEvents(100);
  EXPECT_EQ(counterShown, 0);
  EXPECT_EQ(Attr(counterDialog, "VISIBLE"), "NO");
  ShowCounterCallback(showCounterButton);
  GuiProcessEvents(200);
  EXPECT_EQ(counterShown, 1);
  EXPECT_EQ(Attr(counterDialog, "VISIBLE"), "YES");
}

TEST_F(CounterTest, TheNumberIsDrawnWithLeadingZerosAndWrapsAfter9999) {
  DigitFolders folders;
  for (int digit = 0; digit <= 9; ++digit)
    WriteDigit(folders.Here(), digit);
  LoadDigitImages();
  ASSERT_TRUE(AllDigitsLoaded());
  ShowCounterCallback(showCounterButton);
  GuiProcessEvents(200);

  const struct {
    int value;
    const char* shown;
    int next;
  } cases[] = {{42, "0042", 43}, {0, "0000", 1}, {907, "0907", 908}, {9999, "9999", 0}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.value);
    counterValue = entry.value;
    EXPECT_EQ(DrawCounter(), kGuiContinue);
    EXPECT_EQ(counterValue.load(), entry.next);
    EXPECT_EQ(NumberOnScreen(), entry.shown);
  }
  DrawCounter();  // after 9999 comes 0
  EXPECT_EQ(NumberOnScreen(), "0000");

  // Uncovered (closed and shown again), the canvas shows the number it
  // showed, without advancing it.
  ASSERT_TRUE(GuiCloseDialog(counterDialog));
  GuiProcessEvents(100);
  ShowCounterCallback(showCounterButton);
  EXPECT_EQ(NumberOnScreen(), "0000");
  EXPECT_EQ(counterValue.load(), 1);
}

TEST_F(CounterTest, OneFrameModeAdvancesTheNumberOncePerFrameLoopPass) {
  DigitFolders folders;
  for (int digit = 0; digit <= 9; ++digit)
    WriteDigit(folders.Here(), digit);
  LoadDigitImages();
  ASSERT_EQ(CaptureConnect(leftChannel.device, 0), 1);
  leftChannel.width = 320;
  leftChannel.height = 240;
  leftChannel.rawFrame.assign(320 * 240 * 3, 0);
  leftChannel.processedFrame.assign(320 * 240 * 3, 0);
  counterValue = 9997;
  oneFrameMode = 1;
  const char* const expected[] = {"9997", "9998", "9999", "0000", "0001"};
  for (const char* shown : expected) {
    FrameLoop();
    EXPECT_EQ(NumberOnScreen(), shown);
  }
  EXPECT_EQ(counterValue.load(), 2);
  oneFrameMode = 0;
  // In live mode the frame loop leaves the number to the timer.
  ASSERT_EQ(CaptureLive(leftChannel.device, 1), 1);
  FrameLoop();
  FrameLoop();
  EXPECT_EQ(counterValue.load(), 2);
}

std::promise<void> drawReleased;
std::shared_future<void> stuckDraw;
std::atomic<bool> inStuckDraw{false};
int StuckDraw() {
  inStuckDraw = true;
  stuckDraw.wait();
  return kGuiContinue;
}

// Last: the counter thread, once started, lives until the toolkit's loops end.
TEST_F(CounterTest, TheThreadsTimerAdvancesTheNumberUntilStoppedOrDestroyed) {
  DigitFolders folders;
  for (int digit = 0; digit <= 9; ++digit)
    WriteDigit(folders.Here(), digit);
  LoadDigitImages();
  const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
  const auto advanceOver = [](int milliseconds) {
    const int before = counterValue.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    return (counterValue.load() - before + 10000) % 10000;
  };

  // Stopped before the thread has made its timer: the timer starts stopped.
  SetCounterTimerRunning(false);
  ASSERT_TRUE(StartCounterThread());
  for (int i = 0; i < 100 && !CounterTimerExists(); ++i)
    settle();
  ASSERT_TRUE(CounterTimerExists());
  EXPECT_EQ(advanceOver(300), 0);

  SetCounterTimerRunning(true);
  settle();
  // Its first draw makes the thread's OpenGL context: seconds under
  // ThreadSanitizer. The pace is measured from the first advance on.
  const int stopped = counterValue.load();
  for (int i = 0; i < 100 && counterValue.load() == stopped; ++i)
    settle();
  EXPECT_GE(advanceOver(500), 10) << "a 20 ms timer";
  // The main thread stays free while the counter runs, and its repaint and
  // the timer's drawing take turns.
  ShowCounterCallback(showCounterButton);
  for (int i = 0; i < 20; ++i)
    RepaintCounter(counterCanvas);
  EXPECT_GE(advanceOver(300), 5);

  // Closed by its close box (its native window goes with it), the counter
  // counts on at no cost; shown again, it shows the number it is at.
  ASSERT_TRUE(GuiCloseDialog(counterDialog));
  const double before = ResidentMegabytes();
  EXPECT_GE(advanceOver(1000), 25);
  EXPECT_LT(ResidentMegabytes() - before, 20.0);
  ShowCounterCallback(showCounterButton);
  const auto isNumber = [](const std::string& text) {
    return text.size() == 4 && std::all_of(text.begin(), text.end(), [](char c) {
             return std::isdigit(static_cast<unsigned char>(c));
           });
  };
  std::string shown = "not shown";
  for (int i = 0; i < 100 && !isNumber(shown); ++i)
    shown = NumberOnScreen();
  ASSERT_TRUE(isNumber(shown)) << shown;
  const int behind = (counterValue.load() - std::atoi(shown.c_str()) + 10000) % 10000;
  EXPECT_LE(behind, 25) << "shows " << shown << " at " << counterValue.load();

  SetCounterTimerRunning(false);
  settle();
  EXPECT_EQ(advanceOver(300), 0);
  SetCounterTimerRunning(true);
  settle();
  EXPECT_GT(advanceOver(300), 0);

  // From here on a draw never ends (a GL driver that hangs): the exit's wait
  // for the thread gives up in time, and can wait again.
  stuckDraw = drawReleased.get_future().share();
  IupSetFunction("timer", StuckDraw);
  for (int i = 0; i < 100 && !inStuckDraw; ++i)
    settle();
  ASSERT_TRUE(inStuckDraw);

  DestroyCounterTimer();
  EXPECT_FALSE(CounterTimerExists());
  settle();
  EXPECT_EQ(advanceOver(300), 0);
  SetCounterTimerRunning(true);  // no timer: nothing to switch
  EXPECT_EQ(advanceOver(200), 0);

  GuiQuitThreadLoops();
  EXPECT_FALSE(JoinCounterThread(std::chrono::milliseconds(300)));
  drawReleased.set_value();
  EXPECT_TRUE(JoinCounterThread(std::chrono::seconds(10)));  // the thread left its loop and ended
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("DISPLAY")) {
    std::puts(
        "No display: the counter tests run in a virtual X server (see tests/CMakeLists.txt).");
    return 0;
  }
  const int result = RUN_ALL_TESTS();
  ExitCallback(nullptr);
  GuiQuitThreadLoops();
  JoinCounterThread(std::chrono::seconds(10));
  IupClose();
  ReleaseDigitImages();
  ClearCaptureDrivers();
  return result;
}
