#include "tracker/calibration_buffers.h"

#include <memory>

#include "tracker/tracker_state.h"

void AllocCalibrationBuffers() {
  TrackerState& ts = trackerState;
  ts.calibModelX = std::make_unique<float[]>(kCalibrationPoints);
  ts.calibModelY = std::make_unique<float[]>(kCalibrationPoints);
  ts.calibImageX = std::make_unique<float[]>(kCalibrationPoints);
  ts.calibImageY = std::make_unique<float[]>(kCalibrationPoints);
}

void FreeCalibrationBuffers() {
  TrackerState& ts = trackerState;
  ts.calibModelX.reset();
  ts.calibModelY.reset();
  ts.calibImageX.reset();
  ts.calibImageY.reset();
}
