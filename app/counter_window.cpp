// The "Counter" dialog and the drawing of the number.
#include "app/counter_window.h"

#include <GL/gl.h>

#include <mutex>

#include "gui/gui_toolkit.h"

std::atomic<int> counterValue{0};
GuiElement* counterDialog = nullptr;
GuiElement* counterCanvas = nullptr;
int counterShown = 0;

namespace {

// One drawer at a time: the timer's thread, the main thread in one-frame
// mode, and the main thread's repaint all draw into the same canvas.
std::mutex drawMutex;
int lastDrawn = -1;  // the number on the canvas, -1 before the first draw; under drawMutex

// Four digit pictures side by side, most significant on the left, with
// leading zeros, in the canvas's pixel projection (origin lower left).
void DrawNumber(int value) {
  glClear(GL_COLOR_BUFFER_BIT);
  int divisor = 1000;
  int used = 0;
  for (int position = 0; position < kCounterPositions; ++position) {
    glRasterPos2f(static_cast<float>(kDigitWidth * position), 0);
    const int digit = (value - used) / divisor;
    glDrawPixels(kDigitWidth, kDigitHeight, GL_RGB, GL_UNSIGNED_BYTE, digitImages[digit].data());
    used += divisor * digit;
    divisor /= 10;
  }
}

}  // namespace

void CreateCounterDialog() {
  counterCanvas = IupGLCanvas("app_counter_repaint_cb");
  IupSetAttribute(counterCanvas, "BORDER", "NO");
  IupSetAttribute(counterCanvas, "EXPAND", "YES");
  IupSetAttribute(counterCanvas, "RASTERSIZE", "688x256");
  IupSetAttribute(counterCanvas, "BUFFER", "DOUBLE");
  IupSetAttribute(counterCanvas, "RESIZE_CB", "itfResize_cb");
  counterDialog = IupDialog(counterCanvas);
  IupSetAttribute(counterDialog, "CLOSE_CB", "itfCounterClose_cb");
  IupSetAttribute(counterDialog, "TITLE", "Counter");
  IupSetAttribute(counterDialog, "SHRINK", "NO");
  IupSetFunction("itfCounterClose_cb", CounterCloseCallback);
  IupSetFunction("app_counter_repaint_cb", RepaintCounter);
  IupSetGlobal("PARENTDIALOG", "app_dialog");
}

int ShowCounterCallback(GuiElement*) {
  if (counterShown == 0) {
    counterShown = 1;
    IupShowXY(counterDialog, kGuiCenterParent, kGuiCenterParent);
  }
  return kGuiContinue;
}

int CounterCloseCallback(GuiElement*) {
  counterShown = 0;
  return kGuiContinue;  // the dialog closes
}

int DrawCounter() {
  std::lock_guard<std::mutex> lock(drawMutex);
  const int value = counterValue.load();
  if (AllDigitsLoaded()) {
    IupGLMakeCurrent(counterCanvas);
    DrawNumber(value);
    IupGLSwapBuffers(counterCanvas);
    lastDrawn = value;
  }
  counterValue.store(NextCounterNumber(value));
  return kGuiContinue;
}

int RepaintCounter(GuiElement*) {
  std::lock_guard<std::mutex> lock(drawMutex);
  IupGLMakeCurrent(counterCanvas);
  // What the canvas showed before it was covered; before the first draw,
  // the number the first draw will show.
  if (AllDigitsLoaded()) {
    DrawNumber(lastDrawn >= 0 ? lastDrawn : counterValue.load());
  } else {
    glClear(GL_COLOR_BUFFER_BIT);
  }
  IupGLSwapBuffers(counterCanvas);
  return kGuiContinue;
}
