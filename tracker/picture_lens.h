// The lens the robust lock looks through, in the tracker's picture
// coordinates (rows counted from the bottom). The lock fits its homography
// in an ideal picture: the pinhole camera the lens would be without its
// distortion, with its optical axis at the picture centre (integer halves)
// so that the calibration's camera model holds there. A point of the ideal
// picture is seen in the frame at
//   principal + scale (x, y) (1 + k1 r^2 + k2 r^4),
//   (x, y) = (ideal - centre) / scale, r^2 = x^2 + y^2
// (OpenCV's radial model of geometry/lens_distortion.h).
#pragma once

#include <string>

#include "geometry/camera_file.h"
#include "geometry/primitives.h"

struct PictureLens {
  double k1 = 0, k2 = 0;
  double scaleX = 1, scaleY = 1;          // pixels per normalised unit: the focal lengths
  double principalX = 0, principalY = 0;  // where the optical axis meets the frame
  double centreX = 0, centreY = 0;        // ... and the ideal picture
};

// A lens that bends lines: the lock takes its lens path only then.
inline bool LensDistorts(const PictureLens& lens) {
  return lens.k1 != 0 || lens.k2 != 0;
}

// A pinhole lens for width x height frames: both centres at the picture
// centre, the scale `scale` pixels.
PictureLens PinholeLens(int width, int height, double scale);

// Where the ideal point (x, y) is seen in the frame.
void DistortPicturePoint(const PictureLens& lens, double x, double y, double* xd, double* yd);

// The ideal point seen at (xd, yd); false beyond a strong barrel lens's fold
// (see UndistortNormalised), with the point on the fold.
bool UndistortPicturePoint(const PictureLens& lens, double xd, double yd, double* x, double* y);

// The lens of an OpenCV camera file (rows counted from the top) for
// width x height frames. False with a message when the file was made for
// another picture size. Only k1 and k2 are taken: the lock models no
// tangential or k3 terms (vistaro-calibrate writes them as 0).
bool LensFromCameraFile(const CameraIntrinsics& camera, int width, int height, PictureLens* lens,
                        std::string* error);
