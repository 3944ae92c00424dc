/*
 * Turns the homography in ts into everything drawn or read from a pose, in a chain where each step
 * feeds the next: the homography gives grid points in the picture, the grid gives the camera, and
 * the camera gives the two matrices. The caller must have set ts.homography first.
 */
#include "tracker/pose_update.h"

#include "geometry/camera_calibration.h"
#include "geometry/homography_mapping.h"
#include "geometry/opengl_matrices.h"
#include "tracker/calibration_buffers.h"
#include "tracker/tracker_state.h"

// The copy loop below fills kCalibrationPoints entries of each buffer.
static_assert(kCalibrationPoints <= kMaxCalibrationPoints, "the calibration takes the whole grid");

void UpdatePoseFromHomography(TrackerState& ts, int width, int height) {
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
  // The focal length, translation and rotation written here are the inputs of both matrices below.
  CalibrateCamera(kCalibrationPoints, ts.calibModelX, ts.calibModelY, ts.calibImageX,
                  ts.calibImageY, &ts.calibFocal, ts.calibTranslation, ts.calibRotation);
  BuildProjectionMatrix(ts.calibFocal, 10.0f, 1000.0f, width, height, ts.projectionMatrix);
  BuildModelviewMatrix(ts.calibTranslation, ts.calibRotation, ts.modelviewMatrix);
  // Raised last, after both matrices have been written.
  ts.poseValid = true;
}
