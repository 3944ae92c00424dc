// The demo camera as a capture device, delivering at 30 frames per second.
// Frame k is due k / 30 s after the device was connected: the camera keeps
// moving while capture is stopped, as a real scene would. Its "Video Format"
// dialog also lets the user hold a hand over the pattern and take it away.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "capture/capture.h"
#include "synthetic/demo_camera.h"

// A capture device showing the line model in `modelFile`, through a lens
// with radial distortion k1, k2 (the synthetic camera's; 0, 0 a pinhole);
// nullptr when the model cannot be read.
std::unique_ptr<CaptureDriver> MakeSyntheticCapture(const std::string& modelFile, double k1 = 0,
                                                    double k2 = 0);

// The stereo demo rig as two capture devices, "Demo camera (left)" and
// "Demo camera (right)": the pattern and the counter screen from the two
// viewpoints of the rig (demo_camera.h). Each camera runs on its own clock
// from the rig's start (made with the devices), connected or not, as free
// running cameras do: connecting takes the frames from then on. At each
// frame's due time the camera reads the counter and films the number the
// counter window shows at that moment; a frame may be dropped on the way.
struct DemoRigSettings {
  DemoClock clocks[2];         // left, right
  double dropProbability = 0;  // each frame of either camera is lost with it
  uint32_t dropSeed = 1;
};

// What a frame of a rig camera showed: its index on the camera's clock, the
// counter's number on the screen, and when it was exposed (the counter
// read), in milliseconds after the rig's start.
struct DemoFrameTruth {
  long long frame = -1;
  int number = -1;
  double exposureMs = 0;
};

struct DemoRigState;  // shared by the rig's two cameras

struct DemoRigCaptures {
  std::unique_ptr<CaptureDriver> left, right;  // nullptr when the model cannot be read
  std::shared_ptr<DemoRigState> state;
};

// `counter` is the counter window's next number (counterValue); it must
// outlive the devices.
DemoRigCaptures MakeDemoRigCaptures(const std::string& modelFile, const DemoRigSettings& settings,
                                    const std::atomic<int>& counter);
// The frame the side's camera delivered last (frame -1 before any).
DemoFrameTruth LastDeliveredDemoFrame(const DemoRigState& state, RigSide side);
