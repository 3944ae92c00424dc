// Calibrating a camera's lens from several views of a planar pattern:
// Zhang's closed form on the views' homographies for a first focal length
// and principal point, then Levenberg-Marquardt over the focal length, the
// principal point, the radial distortion (k1, k2) and every view's pose,
// minimising the reprojection error of the pattern's points. Square pixels
// and no skew, as the camera model has it (fx = fy); the distortion is
// lens_distortion.h's. Double precision.
#pragma once

#include <string>
#include <vector>

// One view: model-plane points (Z = 0) and where they were measured in the
// picture, x and y interleaved, in the same order.
struct CalibrationView {
  std::vector<double> model;
  std::vector<double> image;
};

struct LensCalibrationOptions {
  int width = 0, height = 0;  // the picture, for scaling and the default principal point
  bool fixPrincipalPoint = false;
  double principalX = 0, principalY = 0;  // used when fixed
  int maxIterations = 200;
};

// A view's pose: model-plane point P goes to rotation P + translation.
struct ViewPose {
  double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // row-major
  double translation[3] = {0, 0, 1};
};

struct LensCalibration {
  // The estimate and each value's standard deviation (from the Jacobian at
  // the optimum, the residuals' variance scaled in; 0 for a fixed value).
  double focal = 0, cx = 0, cy = 0, k1 = 0, k2 = 0;
  double focalSd = 0, cxSd = 0, cySd = 0, k1Sd = 0, k2Sd = 0;
  double rms = 0;  // reprojection error over all points, pixels
  int points = 0;
  int iterations = 0;
  // Zhang's closed-form start, before the refinement.
  double initialFocal = 0, initialCx = 0, initialCy = 0;
  std::vector<ViewPose> poses;  // per view, in order
};

// At least three views of at least six points each; false with a message for
// too few views or points, or views that do not determine the focal length
// (all of them nearly fronto-parallel).
bool CalibrateLens(const std::vector<CalibrationView>& views, const LensCalibrationOptions& options,
                   LensCalibration* result, std::string* error);

// Where the camera shows a model-plane point: false behind the camera.
bool ProjectWithLens(const LensCalibration& camera, const ViewPose& pose, double X, double Y,
                     double* x, double* y);
