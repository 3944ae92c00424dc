// The stereo demo rig's command-line options, one table for every program
// that offers the rig: each camera's rate and offset, the frame losses and
// their seed. A program names them with its own prefix ("--demo-" for
// vistaro, "--" for vistaro-demo-record) and words its own messages.
#pragma once

#include <string>

#include "capture/synthetic_capture.h"

// An option's value goes here, in this range.
struct RigNumber {
  double* value = nullptr;
  double low = 0, high = 0;
};

// The rig option `name` is `prefix` followed by "rate-left", "rate-right",
// "offset-left", "offset-right", "drop" or "drop-seed": where its value goes
// in `rig` (the seed in `*dropSeed`, checked later by FinishRigOptions) and
// its range; `value` nullptr for any other name.
RigNumber RigOption(const std::string& prefix, const std::string& name, DemoRigSettings* rig,
                    double* dropSeed);

// Puts the seed given as a number into `rig`; false when it is not whole.
bool FinishRigOptions(double dropSeed, DemoRigSettings* rig);
