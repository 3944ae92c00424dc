// The demo camera as a capture device, delivering at 30 frames per second.
// Frame k is due k / 30 s after the device was connected: the camera keeps
// moving while capture is stopped, as a real scene would. Its "Video Format"
// dialog also lets the user hold a hand over the pattern and take it away.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "video/capture.h"
#include "video/demo_camera.h"

// A capture device showing the line model in `modelFile`; nullptr when the
// model cannot be read.
std::unique_ptr<CaptureDriver> MakeSyntheticCapture(const std::string& modelFile);
