// The tracker's state: one record that lives for the whole run.
#pragma once

#include <cstdint>
#include <vector>

#include "geometry/primitives.h"

// The calibration grid: kGridSide x kGridSide points, the calibration's input.
constexpr int kGridSide = 8;
constexpr int kCalibrationPoints = kGridSide * kGridSide;

struct TrackerState {
  std::vector<uint8_t> grayImage;  // inverted luminance, imageWidth x imageHeight
  std::vector<uint8_t> edgeImage;  // thresholded smoothed Laplacian, same size
  int imageWidth = 0;              // the size given to TrackerInit; frames must match it
  int imageHeight = 0;

  LineSegment segments[kMaxSegments];
  int segmentCount = 0;                // 0..6: detection mode, 7 or more: tracking mode
  std::vector<uint8_t> segmentLabels;  // per position in `segments`: model line or 0xFF
  int trackedFrameCount = 0;           // consecutive accepted tracking frames
  int showLines = 0;                   // overlay switches, copied from the control flags
  int showGrid = 0;

  LineSegment modelLines[kMaxSegments];
  int modelLineCount = 0;
  float modelMinX = 0, modelMinY = 0, modelMaxX = 0, modelMaxY = 0;
  Point2D modelCorners[kMaxCorners];
  int modelCornerCount = 0;
  Point2D imageCorners[kMaxCorners];
  int imageCornerCount = 0;

  Homography homography;
  LineSegment projectedModelLines[kMaxSegments];
  Point2D gridModelPoints[kCalibrationPoints];
  Point2D gridImagePoints[kCalibrationPoints];

  // Calibration input, released and allocated again on every accepted frame
  // (null while released). The blocks live in calibStorage, so a frame
  // costs no heap allocation.
  float* calibModelX = nullptr;
  float* calibModelY = nullptr;
  float* calibImageX = nullptr;
  float* calibImageY = nullptr;
  float calibStorage[4][kCalibrationPoints] = {};
  float calibFocal = 0;
  float calibTranslation[3] = {0, 0, 0};
  float calibRotation[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};

  // Column-major, as glLoadMatrixf takes them. Valid once a tracking frame
  // has been accepted (poseValid); until then they hold no camera.
  float projectionMatrix[16] = {};
  float modelviewMatrix[16] = {};
  bool poseValid = false;

  float bestScore = 0.0f;
  int scoreReset = 1;
};

// The one tracker of the program.
extern TrackerState trackerState;
