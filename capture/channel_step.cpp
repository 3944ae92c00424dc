/*
 * Connects a capture device, makes it live and picks its format, then grabs one frame per pass in
 * live or one-frame mode.
 */
#include "capture/channel_step.h"

#include "capture/capture.h"

ConnectResult ConnectLive(CaptureObject* object, int index, int* format) {
  if (CaptureConnect(object, index) == 0) return ConnectResult::kCannotConnect;
  if (CaptureLive(object, 1) == 0) {
    CaptureDisconnect(object);
    return ConnectResult::kCannotGoLive;
  }
  int width = 0;
  int height = 0;
  char desc[512];
  const int formats = CaptureFormatCount(object);
  for (int i = 0; i < formats; ++i) {
    CaptureGetFormat(object, i, &width, &height, desc);
    // There is no break, so the last match wins: with 320 x 240 at 0 and 3, `*format` ends as 3.
    if (width == 320 && height == 240) *format = i;
  }
  CaptureSetFormat(object, *format);
  return ConnectResult::kConnected;
}

int GrabPass(CaptureObject* object, uint8_t* rgb, bool oneFrameMode, bool* quiet) {
  // `*quiet` is written only on this path; the others leave the caller's value.
  if (!oneFrameMode && CaptureLive(object, -1) != 0) {
    *quiet = CaptureFrame(object, rgb, kColorModeRgb, kGrabTimeoutMs) == 0;
    return *quiet ? 0 : 1;
  }
  if (oneFrameMode && CaptureConnect(object, -1) != -1) {
    return CaptureOneFrame(object, rgb, kColorModeRgb);
  }
  return -1;
}
