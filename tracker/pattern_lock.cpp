#include "tracker/pattern_lock.h"

#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

void RunPatternLock(int width, int height) {
  (void)width;
  (void)height;
  TrackerState& ts = trackerState;
  ts.segmentCount = DetectSegments(ts.edgeImage.data(), 20.0f, ts.segments, 1.0f);
}
