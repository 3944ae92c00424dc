#include "tracker/frame_pipeline.h"

#include <cstring>

#include "geometry/line_intersections.h"
#include "geometry/line_model.h"
#include "tracker/calibration_buffers.h"
#include "tracker/edge_image.h"
#include "tracker/gray_image.h"
#include "tracker/lock_status.h"
#include "tracker/pattern_lock.h"
#include "tracker/robust_lock.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

// The valuator's float truncated toward zero. Values outside what an int can
// hold would be undefined to convert; beyond 256 every threshold behaves the
// same (the response never exceeds 255).
int EdgeThresholdOf(float value1) {
  if (!(value1 > -1.0f)) return 0;
  if (value1 > 256.0f) return 256;
  return static_cast<int>(value1);
}

}  // namespace

void TrackerInit(int width, int height, const char* modelFile) {
  TrackerState& ts = trackerState;
  const size_t pixels = static_cast<size_t>(width > 0 ? width : 0) * (height > 0 ? height : 0);
  if (ts.grayImage.size() != pixels) ts.grayImage.assign(pixels, 0);
  if (ts.edgeImage.size() != pixels) ts.edgeImage.assign(pixels, 0);
  if (ts.segmentLabels.empty()) ts.segmentLabels.assign(kMaxSegments, 0);
  ts.imageWidth = width;
  ts.imageHeight = height;
  // A detector that cannot be set up leaves the edge picture working and
  // detection finding nothing, so the lock stays in detection mode.
  InitSegmentDetector(width, height, 10, 10, modelFile);
  // The model corners are taken in the set-up's window, whatever size the
  // frames have later.
  ts.modelLineCount = ReadLineModel(modelFile, ts.modelLines);
  const ModelExtents box = ComputeModelExtents(ts.modelLineCount, ts.modelLines);
  ts.modelMinX = box.minX;
  ts.modelMinY = box.minY;
  ts.modelMaxX = box.maxX;
  ts.modelMaxY = box.maxY;
  ts.modelCornerCount = IntersectLines(ts.modelLineCount, ts.modelLines, ts.modelCorners, width,
                                       height, ts.segmentLabels.data(), 0);
  PrepareRobustModel();
}

void TrackerShutdown() {
  TrackerState& ts = trackerState;
  ts.grayImage = {};
  ts.edgeImage = {};
  ts.segmentLabels = {};
  ts.imageWidth = 0;
  ts.imageHeight = 0;
  FreeSegmentDetector();
  FreeCalibrationBuffers();
}

void ProcessLeftFrame(int width, int height, const uint8_t* rawFrame, const int controlFlags[3],
                      const float& value1, uint8_t* processedFrame) {
  TrackerState& ts = trackerState;
  if (width != ts.imageWidth || height != ts.imageHeight || ts.grayImage.empty() ||
      segmentDetector.smoothBuffer.empty()) {
    if (width > 0 && height > 0)
      std::memset(processedFrame, 0, static_cast<size_t>(width) * height * 3);
    return;
  }
  ts.showLines = controlFlags[2];
  ts.showGrid = controlFlags[1];
  ComputeGrayImage(ts.grayImage.data(), rawFrame, width, height);
  ComputeEdgeImage(ts.grayImage.data(), EdgeThresholdOf(value1), ts.edgeImage.data());
  if (controlFlags[0] != 0) {
    if (CurrentTrackingMode() == TrackingMode::kRobust) {
      RunRobustLock(width, height);
    } else {
      // A tracking frame whose segments are all re-found is an accepted one.
      const bool tracking = ts.segmentCount >= 7;
      const int acceptedBefore = ts.trackedFrameCount;
      RunPatternLock(width, height);
      RecordLockOutcome(tracking && ts.trackedFrameCount > acceptedBefore, 0.0f);
    }
  }
  EdgeImageToRgb(processedFrame, width, height);
}

void ProcessRightFrame(int, int, const uint8_t*, const int[3], const float&, uint8_t*) {}
