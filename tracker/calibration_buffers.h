// The calibration input arrays of trackerState: four blocks of 64 floats.
#pragma once

// Allocates calibModelX, calibModelY, calibImageX and calibImageY afresh.
void AllocCalibrationBuffers();

// Releases the four arrays if they exist.
void FreeCalibrationBuffers();
