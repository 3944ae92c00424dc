#include "app/frame_loop.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>

#include "app/counter_window.h"
#include "app/frame_log.h"
#include "app/shell_state.h"
#include "app/video_channel.h"
#include "app/video_recording.h"
#include "capture/capture.h"
#include "capture/channel_step.h"
#include "gui/gui_toolkit.h"
#include "render/augmented_overlay.h"
#include "render/overlay_hooks.h"
#include "render/undistorted_backdrop.h"
#include "tracker/frame_pipeline.h"

namespace {

int frameCount = 1;           // passes since the last status update
uint32_t lastStatusTime = 0;  // clock value of the last status update

uint32_t SystemMilliseconds() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
uint32_t (*clockSource)() = SystemMilliseconds;

bool HasBuffers(const VideoChannel& channel) {
  return !channel.rawFrame.empty();
}

// A live device that stops delivering must not freeze the window (a grab
// waits at most kGrabTimeoutMs), and the status line says which camera went
// quiet.
constexpr int kNothingToGrabRestMs = 10;
bool leftQuiet = false;
bool rightQuiet = false;

// Takes a frame for the channel if it can (GrabPass), then says what its
// device has to tell. Returns -1 when no grab was attempted, else whether a
// frame came (the result is not used otherwise: a failed grab leaves the
// previous picture, which is shown again).
int Grab(VideoChannel& channel, bool* quiet) {
  if (!channel.device || !HasBuffers(channel)) return -1;
  const int result = GrabPass(channel.device, channel.rawFrame.data(), oneFrameMode == 1, quiet);
  PrintCaptureNotices(channel.device);
  return result;
}

// The left picture taken into the robust lock's ideal picture while it looks
// through a lens that bends lines (the augmented view is drawn there).
UndistortedBackdrop leftBackdrop;

void DrawPicture(const VideoChannel& channel, const uint8_t* frame) {
  glRasterPos2f(0, 0);
  glDrawPixels(channel.width, channel.height, GL_RGB, GL_UNSIGNED_BYTE, frame);
}

int RepaintUpper(GuiElement* canvas, const VideoChannel& channel, void (*overlay)(int, int),
                 UndistortedBackdrop* backdrop) {
  IupGLMakeCurrent(canvas);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (HasBuffers(channel)) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0, channel.width, 0, channel.height);
    DrawPicture(channel, backdrop ? AugmentedViewBackdrop(channel.rawFrame.data(), channel.width,
                                                          channel.height, backdrop)
                                  : channel.rawFrame.data());
    glPopMatrix();
    // The picture is a backdrop: glDrawPixels wrote depth at z = 0 of the
    // pixel projection, which would hide everything the overlay draws under
    // the depth test. Clearing it keeps the depth test for the overlay's own
    // objects only (the cube's hidden faces).
    glClear(GL_DEPTH_BUFFER_BIT);
    if (overlay) overlay(channel.width, channel.height);
  }
  IupGLSwapBuffers(canvas);
  return kGuiContinue;
}

int RepaintLower(GuiElement* canvas, const VideoChannel& channel) {
  IupGLMakeCurrent(canvas);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!channel.processedFrame.empty()) DrawPicture(channel, channel.processedFrame.data());
  IupGLSwapBuffers(canvas);
  return kGuiContinue;
}

}  // namespace

void PrintCaptureNotices(CaptureObject* device) {
  for (const std::string& notice : CaptureTakeNotices(device))
    std::fprintf(stderr, "%s\n", notice.c_str());
}

uint32_t ElapsedMs(uint32_t now, uint32_t then) {
  return now - then;
}

void SetFrameLoopClock(uint32_t (*clock)()) {
  clockSource = clock ? clock : SystemMilliseconds;
}

std::string StatusLine(int frames, uint32_t elapsedMs, const int flags[3], float v1, float v2) {
  const double fps = static_cast<double>(frames * 1000) / static_cast<double>(elapsedMs);
  char text[160];
  std::snprintf(text, sizeof text, "fps: %3.2f  flags:%1d%1d%1d value1: %.2lf  value2: %.2lf", fps,
                flags[0], flags[1], flags[2], static_cast<double>(v1), static_cast<double>(v2));
  return text;
}

int RepaintUpperLeft(GuiElement* canvas) {
  return RepaintUpper(canvas, leftChannel, DrawAugmentedOverlay, &leftBackdrop);
}
int RepaintUpperRight(GuiElement* canvas) {
  return RepaintUpper(canvas, rightChannel, DrawRightOverlay, nullptr);
}
int RepaintLowerLeft(GuiElement* canvas) {
  return RepaintLower(canvas, leftChannel);
}
int RepaintLowerRight(GuiElement* canvas) {
  return RepaintLower(canvas, rightChannel);
}

int ResizeCanvas(GuiElement* canvas, int width, int height) {
  IupGLMakeCurrent(canvas);
  glViewport(0, 0, width, height);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluOrtho2D(0, width, 0, height);
  return kGuiContinue;
}

void RegisterCanvasOperations() {
  IupSetFunction("itfRepaintUpperLeft_cb", RepaintUpperLeft);
  IupSetFunction("itfRepaintUpperRight_cb", RepaintUpperRight);
  IupSetFunction("itfRepaintLowerLeft_cb", RepaintLowerLeft);
  IupSetFunction("itfRepaintLoweRight_cb", RepaintLowerRight);
  IupSetFunction("itfResize_cb", ResizeCanvas);
}

int FrameLoop() {
  // In one-frame mode the counter advances here, so both cameras see the new
  // number in the frames taken next.
  if (oneFrameMode == 1) DrawCounter();
  FramePass pass;
  pass.left = Grab(leftChannel, &leftQuiet);
  if (pass.left >= 0) {
    ProcessLeftFrame(leftChannel.width, leftChannel.height, leftChannel.rawFrame.data(),
                     controlFlags, value1, leftChannel.processedFrame.data());
    RepaintUpperLeft(leftChannel.upperCanvas);
    RepaintLowerLeft(leftChannel.lowerCanvas);
  }
  pass.right = Grab(rightChannel, &rightQuiet);
  if (pass.right >= 0) {
    ProcessRightFrame(rightChannel.width, rightChannel.height, rightChannel.rawFrame.data(),
                      controlFlags, value1, rightChannel.processedFrame.data());
    RepaintUpperRight(rightChannel.upperCanvas);
    RepaintLowerRight(rightChannel.lowerCanvas);
  }
  pass.appended = AppendRecordingFrames();
  pass.counter = counterValue.load();
  LogFramePass(pass);
  // No channel grabbed (none connected and live): nothing to wait for, so the
  // loop rests instead of spinning; a channel made live is served within it.
  if (pass.left < 0 && pass.right < 0) GuiIdleRest(kNothingToGrabRestMs);
  if (!leftChannel.device && !rightChannel.device) return kGuiContinue;

  const uint32_t now = clockSource();
  const uint32_t elapsed = ElapsedMs(now, lastStatusTime);
  if (elapsed > 1000) {
    std::string line = StatusLine(frameCount, elapsed, controlFlags, value1, value2);
    if (leftQuiet) line += "  (no frames from the left camera)";
    if (rightQuiet) line += "  (no frames from the right camera)";
    IupSetAttribute(statusLabel, "TITLE", line.c_str());
    frameCount = 0;
    lastStatusTime = now;
    // The frames' temporaries (the GL driver's among them) and the small
    // objects that outlive them (a dialog's widgets, made while frames flow
    // under it) share the heap; the free pages left between them would stay
    // resident, and resident memory would keep every new high (about 0.25 MB
    // per file dialog). Handing them back once a second takes about 2 ms
    // (8 ms at most, measured) and holds resident memory steady.
    malloc_trim(0);
  }
  ++frameCount;
  return kGuiContinue;
}
