/*
 * Points the four calibration pointers of trackerState at rows of its own calibStorage, or sets
 * them to null, leaving the stored values untouched.
 */
#include "tracker/calibration_buffers.h"

#include "tracker/tracker_state.h"

void AllocCalibrationBuffers() {
  TrackerState& ts = trackerState;
  ts.calibModelX = ts.calibStorage[0];
  ts.calibModelY = ts.calibStorage[1];
  ts.calibImageX = ts.calibStorage[2];
  ts.calibImageY = ts.calibStorage[3];
}

void FreeCalibrationBuffers() {
  TrackerState& ts = trackerState;
  ts.calibModelX = nullptr;
  ts.calibModelY = nullptr;
  ts.calibImageX = nullptr;
  ts.calibImageY = nullptr;
}
