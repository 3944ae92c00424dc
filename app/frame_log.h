// An optional log of the frame loop's passes (vistaro --frame-log FILE): one
// line per pass with its time, what each channel delivered, which recordings
// got a frame and the counter's number, for measuring a rig's timing and for
// checking recordings against what the program did.
#pragma once

#include <string>

// Starts the log in `path` (replacing the file); false with a message on failure.
bool OpenFrameLog(const std::string& path, std::string* error);
void CloseFrameLog();

// Per channel: -1 no grab, 0 a grab that brought no frame, 1 a new frame.
struct FramePass {
  int left = -1;
  int right = -1;
  int appended = 0;  // kAppended* bits of the recordings that got a frame
  int counter = 0;   // the counter's next number after the pass
};

// Writes the pass's line when the log is open.
void LogFramePass(const FramePass& pass);
