// The two capture channels, Left and Right, and the capture modes the shell
// shares. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

struct CaptureObject;
struct GuiElement;
struct ImageFile;

struct VideoChannel {
  CaptureObject* device = nullptr;      // the channel's capture object, if it has one
  std::vector<uint8_t> rawFrame;        // the last frame, packed RGB, bottom row first
  std::vector<uint8_t> processedFrame;  // its processed view (left channel only)
  int width = 0;
  int height = 0;
  int recordingRaw = 0;
  int recordingProcessed = 0;
  ImageFile* rawVideoFile = nullptr;
  ImageFile* processedVideoFile = nullptr;
  GuiElement* upperCanvas = nullptr;  // raw picture
  GuiElement* lowerCanvas = nullptr;  // processed picture
  GuiElement* configureButton = nullptr;
  GuiElement* configureItem = nullptr;  // left channel only
  GuiElement* startStopItem = nullptr;  // left channel only
  GuiElement* saveRawToggle = nullptr;
  GuiElement* saveProcessedToggle = nullptr;
};

extern VideoChannel leftChannel;
extern VideoChannel rightChannel;
extern int captureRunning;  // capture switched on by the capture toggle; 1 at start
extern int oneFrameMode;    // 1: one frame per pass, 0: live capture
