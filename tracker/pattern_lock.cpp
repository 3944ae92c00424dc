#include "tracker/pattern_lock.h"

#include "geometry/camera_calibration.h"
#include "geometry/correspondence_search.h"
#include "geometry/homography.h"
#include "geometry/homography_mapping.h"
#include "geometry/line_intersections.h"
#include "geometry/opengl_matrices.h"
#include "tracker/calibration_buffers.h"
#include "tracker/line_tracking.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

static_assert(kCalibrationPoints <= kMaxCalibrationPoints, "the calibration takes the whole grid");

namespace {

constexpr int kLockedLines = 7;  // segments 0..6 must be re-found to keep the lock

void DetectionStep(TrackerState& ts, int width, int height) {
  const int n = DetectSegments(ts.edgeImage.data(), 20.0f, ts.segments, 1.0f);
  ts.segmentCount = n;
  if (n < kLockedLines) return;
  SearchCorrespondence(ts.segmentLabels.data(), n, ts.segments, 1.0f, 1.0f, ScoreCandidateSet);
  ts.imageCornerCount = IntersectLines(ts.segmentCount, ts.segments, ts.imageCorners, width, height,
                                       ts.segmentLabels.data(), 1);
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
  EstimateHomography(&ts.homography, ts.imageCornerCount, ts.modelCorners, ts.imageCorners);
  MapSegments(ts.modelLineCount, ts.projectedModelLines, ts.modelLines, ts.homography);
  BuildCalibrationGrid(ts.modelMinX, ts.modelMinY, ts.modelMaxX, ts.modelMaxY, ts.homography,
                       kGridSide, kGridSide, ts.gridModelPoints, ts.gridImagePoints);

  FreeCalibrationBuffers();
  AllocCalibrationBuffers();
  // Image coordinates relative to the picture centre (integer halves).
  const float centreX = static_cast<float>(width / 2);
  const float centreY = static_cast<float>(height / 2);
  for (int j = 0; j < kCalibrationPoints; ++j) {
    ts.calibModelX[j] = ts.gridModelPoints[j].x;
    ts.calibModelY[j] = ts.gridModelPoints[j].y;
    ts.calibImageX[j] = ts.gridImagePoints[j].x - centreX;
    ts.calibImageY[j] = ts.gridImagePoints[j].y - centreY;
  }
  CalibrateCamera(kCalibrationPoints, ts.calibModelX, ts.calibModelY, ts.calibImageX,
                  ts.calibImageY, &ts.calibFocal, ts.calibTranslation, ts.calibRotation);
  BuildProjectionMatrix(ts.calibFocal, 10.0f, 1000.0f, width, height, ts.projectionMatrix);
  BuildModelviewMatrix(ts.calibTranslation, ts.calibRotation, ts.modelviewMatrix);
  ts.poseValid = true;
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
