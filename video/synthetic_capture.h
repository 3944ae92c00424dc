// The synthetic camera as a capture device: the default pattern seen along a
// smooth camera path, delivered at 30 frames per second.
#pragma once

#include <memory>
#include <string>

#include "video/capture.h"

// A capture device showing the line model in `modelFile`; nullptr when the
// model cannot be read.
std::unique_ptr<CaptureDriver> MakeSyntheticCapture(const std::string& modelFile);
