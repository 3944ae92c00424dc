// The tracker's two module records, zero at program start. They live in a
// library of their own so that the geometry code, which reads the model and
// the search state in them, and the tracker, which calls the geometry, do not
// depend on each other in a circle.
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

TrackerState trackerState;
SegmentDetector segmentDetector;
