// V4L2 cameras as capture devices, through libv4l2: one device per video
// node that can stream video capture (metadata nodes and the like are left
// out), named by the driver's card name. Each offers the "Video Format" and
// "Video Controls" dialogs.
#pragma once

#include <memory>
#include <vector>

#include "capture/capture.h"
#include "capture/v4l2_io.h"

// The cameras `io` finds, in node order. Nodes that cannot be opened, and
// cameras with no format we can turn into RGB, are left out.
std::vector<std::unique_ptr<CaptureDriver>> MakeV4l2Captures(std::shared_ptr<V4l2Io> io);

// Registers the machine's cameras with the capture layer; returns how many.
int RegisterV4l2Captures();
