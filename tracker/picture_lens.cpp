/*
 * Converts points between the ideal picture and the frame by way of normalised coordinates, and
 * builds the lens either as a pinhole or from a camera file. The two conversions mirror each
 * other: distorting subtracts the ideal centre and adds the principal point, undistorting does the
 * reverse.
 */
#include "tracker/picture_lens.h"

#include "geometry/lens_distortion.h"

PictureLens PinholeLens(int width, int height, double scale) {
  PictureLens lens;
  lens.scaleX = lens.scaleY = scale;
  // Integer division: a width of 641 gives 320, not 320.5.
  lens.principalX = lens.centreX = width / 2;
  lens.principalY = lens.centreY = height / 2;
  return lens;
}

void DistortPicturePoint(const PictureLens& lens, double x, double y, double* xd, double* yd) {
  double nx = 0, ny = 0;
  DistortNormalised(lens.k1, lens.k2, (x - lens.centreX) / lens.scaleX,
                    (y - lens.centreY) / lens.scaleY, &nx, &ny);
  *xd = lens.principalX + lens.scaleX * nx;
  *yd = lens.principalY + lens.scaleY * ny;
}

bool UndistortPicturePoint(const PictureLens& lens, double xd, double yd, double* x, double* y) {
  double nx = 0, ny = 0;
  const bool seen = UndistortNormalised(lens.k1, lens.k2, (xd - lens.principalX) / lens.scaleX,
                                        (yd - lens.principalY) / lens.scaleY, &nx, &ny);
  *x = lens.centreX + lens.scaleX * nx;
  *y = lens.centreY + lens.scaleY * ny;
  return seen;
}

bool LensFromCameraFile(const CameraIntrinsics& camera, int width, int height, PictureLens* lens,
                        std::string* error) {
  // On a mismatch *lens is left untouched.
  if (camera.width != width || camera.height != height) {
    *error = "the camera file is for " + std::to_string(camera.width) + "x" +
             std::to_string(camera.height) + " pictures, the frames are " + std::to_string(width) +
             "x" + std::to_string(height);
    return false;
  }
  // The pinhole supplies the ideal centre, which stays at the picture's middle; the principal
  // point is overwritten below.
  PictureLens l = PinholeLens(width, height, camera.fx);
  l.k1 = camera.k1;
  l.k2 = camera.k2;
  l.scaleY = camera.fy;
  // The file counts rows from the top, the tracker from the bottom.
  l.principalX = camera.cx;
  // With 480 rows, cy = 200 from the top becomes 279 from the bottom.
  l.principalY = height - 1 - camera.cy;
  *lens = l;
  return true;
}
