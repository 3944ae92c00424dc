// Vistaro: the desktop program. Start-up, the main loop, the exit.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/bounded_exit.h"
#include "app/capture_channels.h"
#include "app/counter_window.h"
#include "app/frame_log.h"
#include "app/main_window.h"
#include "app/toolbar_icons.h"
#include "base/data_files.h"
#include "base/number_option.h"
#include "capture/capture.h"
#include "capture/demo_rig_options.h"
#include "capture/file_capture.h"
#include "capture/synthetic_capture.h"
#include "capture/v4l2_capture.h"
#include "geometry/camera_file.h"
#include "gui/gui_toolkit.h"
#include "media/frame_reader.h"
#include "media/image_file.h"
#include "tracker/robust_lock.h"

namespace {

// Tells whether a display is named in the environment. A variable that is set but empty counts as
// unset, so an empty DISPLAY with no WAYLAND_DISPLAY gives false. No connection is tried here.
bool HaveDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

// Runs in four stages: the options are parsed and cross-checked, the capture devices registered,
// the toolkit opened and its loop run, then everything is torn down. Each refusal returns 2 before
// IupOpen, so those paths have no toolkit to close.
int main(int argc, char** argv) {
  // A write past a file-size limit (ulimit -f) must fail like a full disk,
  // which stops that recording and keeps it playable, not kill the program.
  std::signal(SIGXFSZ, SIG_IGN);
  QuietVideoLibraryLog();
  bool demo = false;
  bool demoStereo = false;
  bool rigOptions = false;  // a --demo-rate/offset/drop option was given
  DemoRigSettings rig;
  // The seed is parsed as a double like the other rig numbers and reaches rig only through
  // FinishRigOptions, which can refuse it.
  double dropSeed = rig.dropSeed;
  std::vector<std::string> videos;
  std::string frameLog;
  std::string cameraFile;
  bool demoLens = false;
  double demoK1 = 0, demoK2 = 0;
  // Arguments are taken left to right, and an option with a value moves i past it. A bad argument
  // before --help is therefore reported instead of the help, and one after it is never looked at.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::puts(
          "usage: vistaro [--demo] [--demo-stereo [RIG OPTIONS]] [--video FILE]...\n"
          "               [--frame-log FILE] [--camera FILE]\n"
          "  The two-camera tool: live pictures above their processed views, the line\n"
          "  tracker and the augmented view on the left camera. The capture devices are\n"
          "  the V4L2 cameras (/dev/video*), then those the options add.\n"
          "  --demo  adds the synthetic camera (the default pattern seen along a smooth\n"
          "          path, 30 frames per second) to the capture devices\n"
          "  --demo-stereo  adds a stereo rig of two synthetic cameras, \"Demo camera\n"
          "          (left)\" and \"Demo camera (right)\", 60 mm apart, filming the pattern\n"
          "          and, beside it, a screen showing the counter window's number\n"
          "  RIG OPTIONS (with --demo-stereo):\n"
          "  --demo-rate-left FPS, --demo-rate-right FPS  each camera's frame rate\n"
          "          (default 30)\n"
          "  --demo-offset-left MS, --demo-offset-right MS  when each camera's first\n"
          "          frame is due, ms after the start (default 0)\n"
          "  --demo-drop P  each frame of either camera is lost with probability P\n"
          "          (0 to 1, default 0), as USB cameras lose frames\n"
          "  --demo-drop-seed N  the seed of the losses (default 1)\n"
          "  --video FILE  adds a video file as a capture device, played at its own rate\n"
          "          and from the start again after its end (may be repeated)\n"
          "  --frame-log FILE  writes a line per frame loop pass: its time, what each\n"
          "          channel delivered, which recordings got a frame, the counter\n"
          "  --demo-lens K1,K2  the demo camera films through a lens with radial\n"
          "          distortion k1, k2 (OpenCV's model; k1 < 0 barrel, e.g. -0.22,0.05)\n"
          "  --camera FILE  the left camera's lens (an OpenCV camera file, YAML or JSON,\n"
          "          for 320x240 pictures) for robust tracking, which then fits the\n"
          "          pattern without the lens's distortion; without it robust tracking\n"
          "          estimates the lens from the pattern\n"
          "  Needs a display; on a machine without one, run it under a virtual X server:\n"
          "    xvfb-run -a -s \"-screen 0 1280x1024x24\" vistaro --demo");
      return 0;
    }
    if (std::strcmp(argv[i], "--demo") == 0) {
      demo = true;
      continue;
    }
    if (std::strcmp(argv[i], "--demo-stereo") == 0) {
      demoStereo = true;
      continue;
    }
    // A null number.value means that the argument is no rig option, and the tests below get their
    // turn. Otherwise it points to where the parsed number goes.
    const RigNumber number = RigOption("--demo-", argv[i], &rig, &dropSeed);
    if (number.value) {
      if (i + 1 >= argc || !NumberValue(argv[i + 1], number.low, number.high, number.value)) {
        std::fprintf(stderr, "vistaro: %s needs a number from %g to %g\n", argv[i], number.low,
                     number.high);
        return 2;
      }
      rigOptions = true;
      ++i;
      continue;
    }
    // As the last argument, with no file after it, the option fails this test and ends at the
    // unknown option message. The next argument is taken as it stands, so "--video --demo" names a
    // file called "--demo".
    if (std::strcmp(argv[i], "--video") == 0 && i + 1 < argc) {
      videos.push_back(argv[++i]);
      continue;
    }
    // Given twice, the last file wins, whereas --video collects its files. The same holds for
    // --camera.
    if (std::strcmp(argv[i], "--frame-log") == 0 && i + 1 < argc) {
      frameLog = argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--camera") == 0 && i + 1 < argc) {
      cameraFile = argv[++i];
      continue;
    }
    if (std::strcmp(argv[i], "--demo-lens") == 0) {
      // "K1,K2": both within what the synthetic camera's lens renders.
      const char* text = i + 1 < argc ? argv[i + 1] : "";
      // For "-0.22,0.05", first becomes "-0.22" and comma + 1 points at "0.05". A missing argument
      // leaves text empty, so comma is null and the test below stops before using it.
      const char* comma = std::strchr(text, ',');
      const std::string first = comma ? std::string(text, comma) : std::string();
      if (!comma || !NumberValue(first.c_str(), -0.3, 0.3, &demoK1) ||
          !NumberValue(comma + 1, -0.1, 0.1, &demoK2)) {
        std::fprintf(stderr,
                     "vistaro: --demo-lens needs K1,K2 (k1 from -0.3 to 0.3, k2 from -0.1 to "
                     "0.1)\n");
        return 2;
      }
      demoLens = true;
      ++i;
      continue;
    }
    std::fprintf(stderr, "vistaro: unknown option '%s' (see --help)\n", argv[i]);
    return 2;
  }
  // This runs without rig options too; dropSeed then still holds the default copied from rig.
  if (!FinishRigOptions(dropSeed, &rig)) {
    std::fprintf(stderr, "vistaro: --demo-drop-seed needs a whole number\n");
    return 2;
  }
  // Options that depend on each other are checked after the loop, so their order does not matter:
  // "--demo-lens -0.22,0.05 --demo" is accepted.
  if (demoLens && !demo) {
    std::fprintf(stderr, "vistaro: --demo-lens needs --demo\n");
    return 2;
  }
  if (rigOptions && !demoStereo) {
    std::fprintf(stderr,
                 "vistaro: the --demo-rate, --demo-offset and --demo-drop options need "
                 "--demo-stereo\n");
    return 2;
  }
  if (!cameraFile.empty()) {
    // The tracker takes the left camera's frames at 320x240.
    CameraIntrinsics camera;
    PictureLens lens;
    std::string error;
    if (!ReadCameraFile(cameraFile, &camera, &error)) {
      std::fprintf(stderr, "vistaro: %s\n", error.c_str());
      return 2;
    }
    if (!LensFromCameraFile(camera, 320, 240, &lens, &error)) {
      std::fprintf(stderr, "vistaro: %s: %s\n", cameraFile.c_str(), error.c_str());
      return 2;
    }
    SetRobustLens(&lens);
  }
  // Checked after the options, so a mistake in them is reported even on a machine without a
  // display, and before any capture device is registered.
  if (!HaveDisplay()) {
    std::fprintf(stderr,
                 "vistaro: no display (DISPLAY is not set). On a machine without a screen, run "
                 "it under a virtual X server:\n"
                 "  xvfb-run -a -s \"-screen 0 1280x1024x24\" %s\n",
                 argv[0]);
    return 2;
  }

  // Cameras first, so their indices do not depend on the options.
  RegisterV4l2Captures();
  // The demo cameras film the model the tracker looks for (the working
  // directory's, else the installed one).
  const std::string model = FindDataFile(kDefaultModelName);
  // A missing model stops the program here only when a demo camera was asked for; a run with real
  // cameras or video files goes on.
  if ((demo || demoStereo) && model.empty()) {
    std::fprintf(stderr, "vistaro: %s: no line model for the %s (looked in %s)\n",
                 kDefaultModelName, demo ? "demo camera" : "demo cameras",
                 DescribeDataPlaces("the working folder").c_str());
    return 2;
  }
  if (demo) {
    // Both coefficients are still 0 unless --demo-lens was given.
    std::unique_ptr<CaptureDriver> camera = MakeSyntheticCapture(model, demoK1, demoK2);
    if (!camera) {
      std::fprintf(stderr, "vistaro: %s: cannot read the line model for the demo camera\n",
                   model.c_str());
      return 2;
    }
    RegisterCaptureDriver(std::move(camera));
  }
  if (demoStereo) {
    // The cameras film the counter window's number at their exposures.
    DemoRigCaptures cameras = MakeDemoRigCaptures(model, rig, counterValue);
    // Both cameras are tested before either is registered, so half a rig is never added.
    if (!cameras.left || !cameras.right) {
      std::fprintf(stderr, "vistaro: %s: cannot read the line model for the demo cameras\n",
                   model.c_str());
      return 2;
    }
    RegisterCaptureDriver(std::move(cameras.left));
    RegisterCaptureDriver(std::move(cameras.right));
  }
  // Files are registered in command-line order, after the demo cameras. The first one that gives
  // no driver ends the program.
  for (const std::string& video : videos) {
    std::string error;
    std::unique_ptr<CaptureDriver> camera = MakeFileCapture(video, &error);
    if (!camera) {
      std::fprintf(stderr, "vistaro: %s\n", error.c_str());
      return 2;
    }
    RegisterCaptureDriver(std::move(camera));
  }

  // The log is opened after the last device check, so a run refused above never touches the log
  // file.
  if (!frameLog.empty()) {
    std::string error;
    if (!OpenFrameLog(frameLog, &error)) {
      std::fprintf(stderr, "vistaro: cannot write the frame log: %s\n", error.c_str());
      return 2;
    }
  }

  // IupOpen has to come before every other toolkit call, including those that add the controls and
  // the OpenGL canvas.
  IupOpen();
  IupControlsOpen();
  IupGLCanvasOpen();
  // The icons are registered by name before the window whose toolbars use them is built.
  BuildIcons();
  RegisterAviFormat();
  CreateMainWindow();
  RegisterChannelOperations();
  // This needs the upper-left canvas's OpenGL context, so the window must exist first.
  SetupGraphicsState();
  // The digit pictures are loaded before the counter thread starts and released only after it has
  // been joined.
  LoadDigitImages();
  StartCounterThread();
  // Blocks until the exit operation ends the loop; everything below is the way out.
  IupMainLoop();
  // The counter thread leaves its loop and ends before the toolkit closes.
  GuiQuitThreadLoops();
  // A thread that did not end in time is noted as left running, and the count tested next decides
  // how the process ends.
  if (!JoinCounterThread(kCounterStopLimit))
    NoteLeftRunning(kCounterStopLimit, "the counter thread");
  if (LeftRunningAtExit() > 0) {
    // What was left may still use the toolkit, the cameras or the digit
    // pictures: no teardown, no destructors.
    CloseFrameLog();
    // _Exit runs no destructors or exit handlers and may drop buffered output, so the log is
    // closed and both streams are flushed by hand first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(kExitLeftRunning);
  }
  // The controls are closed while the toolkit is still open. The pictures, drivers and log go
  // after IupClose, when no window is left to use them.
  IupControlsClose();
  IupClose();
  ReleaseDigitImages();
  ClearCaptureDrivers();
  CloseFrameLog();
  return 0;
}
