// The idle frame loop and the four picture canvases.
#pragma once

#include <cstdint>
#include <string>

struct CaptureObject;
struct GuiElement;

// One pass: a frame from each channel that has one, the left frame through
// the tracker, the canvases repainted, and once a second the status line.
// Returns -2.
int FrameLoop();

// Writes what the device has to tell the user (CaptureTakeNotices) to
// standard error, a line each.
void PrintCaptureNotices(CaptureObject* device);

// Binds the repaint operations of the four canvases and "itfResize_cb".
void RegisterCanvasOperations();

int RepaintUpperLeft(GuiElement* canvas);
int RepaintUpperRight(GuiElement* canvas);
int RepaintLowerLeft(GuiElement* canvas);
int RepaintLowerRight(GuiElement* canvas);
// Viewport and a pixel projection (origin lower left) for the new size.
int ResizeCanvas(GuiElement* canvas, int width, int height);

// The status line's text for `frames` passes in `elapsedMs` milliseconds.
std::string StatusLine(int frames, uint32_t elapsedMs, const int flags[3], float value1,
                       float value2);
// now - then on the 32-bit millisecond clock, correct across its wrap.
uint32_t ElapsedMs(uint32_t now, uint32_t then);
// The millisecond clock FrameLoop reads; tests may replace it.
void SetFrameLoopClock(uint32_t (*clock)());
