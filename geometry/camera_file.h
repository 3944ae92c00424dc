// A camera's intrinsics in OpenCV's camera file format, YAML (.yml, .yaml)
// or JSON (.json), as cv::FileStorage reads and writes them: image_width,
// image_height, camera_matrix (3x3) and distortion_coefficients (k1, k2, p1,
// p2, k3) as !!opencv-matrix records. Other keys are kept out of the record
// and ignored when read.
#pragma once

#include <cmath>
#include <string>

// The file's numbers as OpenCV means them: pixel centres at whole
// coordinates, rows counted from the picture's top row.
struct CameraIntrinsics {
  int width = 0, height = 0;
  double fx = 0, fy = 0, cx = 0, cy = 0;  // pixels
  double k1 = 0, k2 = 0, p1 = 0, p2 = 0, k3 = 0;
  // The calibration's RMS reprojection error in pixels, written as
  // avg_reprojection_error when finite; NaN when the file has none.
  double rms = NAN;
};

enum class CameraFileFormat { kYaml, kJson };

// The format a file name's ending asks for: false for any other ending.
bool CameraFileFormatOf(const std::string& path, CameraFileFormat* format);

// The file's text. Numbers are written so that reading them back gives the
// same doubles.
std::string FormatCameraFile(const CameraIntrinsics& camera, CameraFileFormat format);

// Parses a file's text. False with a message (no file name; a line number
// where one helps) for malformed text, a missing key, a matrix of the wrong
// size, a value that is not a finite number, a non-positive focal length or
// picture size, a skewed camera matrix, or distortion terms beyond k3.
bool ParseCameraFile(const std::string& text, CameraFileFormat format, CameraIntrinsics* camera,
                     std::string* error);

// Reads or writes `path` in the format its ending names. Errors name the
// file. Writing is whole or nothing: a failure leaves no file and keeps an
// earlier one.
bool ReadCameraFile(const std::string& path, CameraIntrinsics* camera, std::string* error);
bool WriteCameraFile(const std::string& path, const CameraIntrinsics& camera, std::string* error);
