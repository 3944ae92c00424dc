// The tracker's per-frame entry and its set-up and teardown.
#pragma once

#include <cstdint>

// Allocates the tracker's pictures, sets up the segment detector for cells of
// 10 x 10 pixels and reads the line model. The program calls it once as
// TrackerInit(320, 240, "modelo.mdl"). A second call keeps the buffers
// (reallocating them only for another size) and reads the model again.
void TrackerInit(int width, int height, const char* modelFile);

// Releases the tracker's pictures and the detector.
void TrackerShutdown();

// Processes one left frame (packed RGB, width x height, bottom row first):
// grey picture, edge picture with threshold value1 truncated toward zero,
// the pattern lock when controlFlags[0] is non-zero, and the processed view
// (the edge picture as grey RGB) into processedFrame. controlFlags[1] and [2]
// switch the grid and line overlays. A frame of another size than the one
// given to TrackerInit, or a call before TrackerInit, leaves the tracker
// untouched and writes a black processed view.
void ProcessLeftFrame(int width, int height, const uint8_t* rawFrame, const int controlFlags[3],
                      const float& value1, uint8_t* processedFrame);

// The right channel is not processed.
void ProcessRightFrame(int width, int height, const uint8_t* rawFrame, const int controlFlags[3],
                       const float& value1, uint8_t* processedFrame);
