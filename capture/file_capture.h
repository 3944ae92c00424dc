// A video file as a capture device: its frames at its own rate, from the
// start again after the last. Stopping pauses it; one-frame capture steps
// through it.
#pragma once

#include <memory>
#include <string>

#include "capture/capture.h"

// A capture device playing `path`; nullptr with `error` set when the file
// cannot be read.
std::unique_ptr<CaptureDriver> MakeFileCapture(const std::string& path, std::string* error);
