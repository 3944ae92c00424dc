// Radial lens distortion as OpenCV models it, on picture coordinates
// normalised by the focal length about the principal point: an ideal point
// (x, y) is seen at (x, y) (1 + k1 r^2 + k2 r^4), r^2 = x^2 + y^2.
#pragma once

// The distorted position of the ideal normalised point (x, y).
void DistortNormalised(double k1, double k2, double x, double y, double* xd, double* yd);

// The ideal normalised point that distorts to (xd, yd). A strong barrel
// distortion folds back at some radius (the distorted radius r (1 + k1 r^2 +
// k2 r^4) stops growing there): a point beyond the fold's image is seen by no
// ideal ray, and gets the point on the fold in its direction and false.
bool UndistortNormalised(double k1, double k2, double xd, double yd, double* x, double* y);
