/*
 * Each call runs one of two steps on trackerState, chosen by the number of segments held from the
 * call before. Detection fills the segments, their labels and, if the corners agree, the
 * homography; tracking works on those same segments and labels, and is the step that goes on to
 * recompute the camera. A failed tracking step zeroes the segment count, which sends the next call
 * back to detection.
 */
#include "tracker/pattern_lock.h"

#include "geometry/homography.h"
#include "geometry/line_intersections.h"
#include "tracker/correspondence_search.h"
#include "tracker/line_tracking.h"
#include "tracker/pose_update.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

constexpr int kLockedLines = 7;  // segments 0..6 must be re-found to keep the lock

void DetectionStep(TrackerState& ts, int width, int height) {
  const int n = DetectSegments(ts.edgeImage.data(), 20.0f, ts.segments, 1.0f);
  ts.segmentCount = n;
  if (n < kLockedLines) return;
  SearchCorrespondence(ts.segmentLabels.data(), n, ts.segments, 1.0f, 1.0f, ScoreCandidateSet);
  ts.imageCornerCount = IntersectLines(ts.segmentCount, ts.segments, ts.imageCorners, width, height,
                                       ts.segmentLabels.data(), 1);
  // On a mismatch the homography stays as it was, but the segments are kept, so the next call
  // still tracks them.
  if (ts.imageCornerCount == ts.modelCornerCount) {
    EstimateHomography(&ts.homography, ts.imageCornerCount, ts.modelCorners, ts.imageCorners);
  }
}

void TrackingStep(TrackerState& ts, int width, int height) {
  TrackSegments(ts.edgeImage.data(), ts.segmentCount, ts.segments, 2);
  int refound = 0;
  for (int i = 0; i < kLockedLines; ++i)
    refound += ts.segments[i].tracked == 1;
  if (refound < kLockedLines) {
    ts.segmentCount = 0;
    ts.trackedFrameCount = 0;
    return;
  }
  ++ts.trackedFrameCount;
  ts.imageCornerCount = IntersectLines(ts.segmentCount, ts.segments, ts.imageCorners, width, height,
                                       ts.segmentLabels.data(), 1);
  if (ts.imageCornerCount != ts.modelCornerCount) {
    ts.segmentCount = 0;
    ts.trackedFrameCount = 0;
    return;
  }
  // The homography comes first: the pose update reads it from ts.
  EstimateHomography(&ts.homography, ts.imageCornerCount, ts.modelCorners, ts.imageCorners);
  UpdatePoseFromHomography(ts, width, height);
}

}  // namespace

void RunPatternLock(int width, int height) {
  TrackerState& ts = trackerState;
  if (ts.segmentCount < kLockedLines) {
    DetectionStep(ts, width, height);
  } else {
    TrackingStep(ts, width, height);
  }
}
