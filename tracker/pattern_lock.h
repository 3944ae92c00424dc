// The pattern lock: keeps hold of the printed line pattern from frame to frame.
#pragma once

// One lock step on the freshly computed edge picture of trackerState.
// Detection mode (fewer than 7 segments held): detects segments from scratch.
void RunPatternLock(int width, int height);
