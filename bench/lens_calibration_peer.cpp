// vistaro-lens-peer: our lens calibration beside OpenCV's calibrateCamera on
// the same grid points, measured by our code in views rendered through a
// known lens, with the truth in the first row. Exits 1 when ours misses a
// goal: focal length within 0.2 %, principal point within 1 px, k1 within
// 0.01.
#include <cmath>
#include <cstdio>
#include <opencv2/calib3d.hpp>
#include <vector>

#include "geometry/lens_calibration.h"
#include "geometry/line_model.h"
#include "geometry/plane_homography.h"
#include "synthetic/synthetic_camera.h"
#include "tests/lens_views.h"
#include "tracker/grid_points.h"

namespace {

constexpr int kWidth = 320, kHeight = 240;

// One row of the test table: the true lens, how many poses to ask for and the tilt limit passed to
// LensViewPoses. The focal length is in pixels of the 320 x 240 picture.
struct Lens {
  const char* name;
  float focal, k1, k2;
  int views;
  float maxTilt;
};

// A guess like the tracker's: the straight-line homography that best fits
// the grid points' true, distorted projections (a few pixels off near the
// corners).
PlaneHomography Guess(const CameraPose& pose, const std::vector<GridPoint>& points) {
  const CameraPose& pinhole = pose;
  std::vector<double> model, image;
  for (const GridPoint& p : points) {
    float x = 0, y = 0;
    ProjectModelPoint(pinhole, kWidth, kHeight, static_cast<float>(p.X), static_cast<float>(p.Y),
                      &x, &y);
    // Both arrays are flat x, y pairs in the same order, so the fit below gets the number of
    // points, half the number of doubles.
    model.insert(model.end(), {p.X, p.Y});
    image.insert(image.end(), {x, y});
  }
  PlaneHomography g;
  FitPlaneHomography(static_cast<int>(points.size()), model.data(), image.data(), &g);
  return g;
}

// Renders the views, measures their grid points, gives the same points to both calibrations and
// prints the table. The result depends on our calibration alone: OpenCV's row is for comparison
// and cannot fail the run.
bool Run(const Lens& lens, const std::vector<LineSegment>& lines) {
  SyntheticScene scene;
  scene.lines = lines;
  scene.noiseSigma = 1.0f;
  scene.blurSigma = 0.4f;
  const ModelExtents e = ComputeModelExtents(static_cast<int>(lines.size()), lines.data());
  const std::vector<CameraPose> poses =
      LensViewPoses(lens.views, lens.focal, lens.k1, lens.k2, kWidth, e.maxX - e.minX,
                    e.maxY - e.minY, lens.maxTilt, 0.75f, 7);
  const std::vector<GridPoint> model =
      ModelGridPoints(lines.data(), static_cast<int>(lines.size()));
  std::vector<CalibrationView> views;
  std::vector<std::vector<cv::Point3f>> objectPoints;
  std::vector<std::vector<cv::Point2f>> imagePoints;
  std::vector<uint8_t> rgb(kWidth * kHeight * 3), grey(kWidth * kHeight);
  double worst = 0;
  for (size_t v = 0; v < poses.size(); ++v) {
    RenderSyntheticFrame(scene, poses[v], kWidth, kHeight, rgb.data(), static_cast<uint32_t>(v));
    // Takes the first of each pixel's three bytes as its grey value.
    for (size_t i = 0; i < grey.size(); ++i)
      grey[i] = rgb[3 * i];
    // The true pose only supplies the starting homography; the image coordinates collected below
    // are the measured ones.
    const std::vector<GridPoint> measured =
        MeasureGridPoints(grey.data(), kWidth, kHeight, lines.data(),
                          static_cast<int>(lines.size()), model, Guess(poses[v], model));
    // A view with fewer than 6 measured points is left out for both calibrations, so views.size()
    // can be smaller than lens.views. The line printed below shows both numbers.
    if (measured.size() < 6) continue;
    CalibrationView view;
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> image;
    for (const GridPoint& m : measured) {
      float tx = 0, ty = 0;
      ProjectModelPoint(poses[v], kWidth, kHeight, static_cast<float>(m.X), static_cast<float>(m.Y),
                        &tx, &ty);
      // Compares each measurement with the exact projection through the lens, which shows how much
      // error the calibrations were given to begin with.
      worst = std::fmax(worst, std::hypot(m.x - tx, m.y - ty));
      view.model.insert(view.model.end(), {m.X, m.Y});
      view.image.insert(view.image.end(), {m.x, m.y});
      // The pattern is flat, so OpenCV gets its points at Z = 0, in single precision, while our
      // view keeps the values as measured.
      object.emplace_back(static_cast<float>(m.X), static_cast<float>(m.Y), 0.0f);
      image.emplace_back(static_cast<float>(m.x), static_cast<float>(m.y));
    }
    // The three lists grow together, so index i means the same view in each; calibrateCamera pairs
    // object and image points by that index.
    views.push_back(view);
    objectPoints.push_back(object);
    imagePoints.push_back(image);
  }
  std::printf(
      "\n%s: f %.0f, k1 %.2f, k2 %.2f, %zu of %d views, %zu grid points each at most, "
      "worst measured point %.3f px from the truth\n",
      lens.name, lens.focal, lens.k1, lens.k2, views.size(), lens.views, model.size(), worst);
  LensCalibrationOptions options;
  options.width = kWidth;
  options.height = kHeight;
  LensCalibration ours;
  std::string error;
  const bool ok = CalibrateLens(views, options, &ours, &error);
  // A failure does not end the run: the table is still printed, and ok makes the final result
  // false.
  if (!ok) std::printf("ours failed: %s\n", error.c_str());

  // OpenCV starts from the same closed-form focal length as ours.
  const double start = ok ? ours.initialFocal : kWidth;
  // The guess puts the principal point at the picture's centre, (160, 120); the halves are exact
  // because both sizes are even. Equal fx and fy matter too, since the fixed aspect ratio below
  // keeps their quotient at 1.
  cv::Mat k = (cv::Mat_<double>(3, 3) << start, 0, kWidth / 2, 0, start, kHeight / 2, 0, 0, 1);
  cv::Mat d = cv::Mat::zeros(1, 5, CV_64F);
  std::vector<cv::Mat> rvecs, tvecs;
  // The flags leave one focal length, the principal point, k1 and k2 free. Tangential terms are
  // held at zero and k3 keeps its zero from d, which is why the table needs only one focal column.
  const double cvRms =
      cv::calibrateCamera(objectPoints, imagePoints, cv::Size(kWidth, kHeight), k, d, rvecs, tvecs,
                          cv::CALIB_USE_INTRINSIC_GUESS | cv::CALIB_FIX_ASPECT_RATIO |
                              cv::CALIB_ZERO_TANGENT_DIST | cv::CALIB_FIX_K3);
  std::printf("%-8s %10s %9s %9s %9s %9s %8s\n", "", "focal", "cx", "cy", "k1", "k2", "RMS");
  std::printf("%-8s %10.3f %9.3f %9.3f %9.4f %9.4f %8s\n", "truth", lens.focal, kWidth / 2.0,
              kHeight / 2.0, lens.k1, lens.k2, "");
  std::printf("%-8s %10.3f %9.3f %9.3f %9.4f %9.4f %8.4f\n", "ours", ours.focal, ours.cx, ours.cy,
              ours.k1, ours.k2, ours.rms);
  std::printf("%-8s %10.3f %9.3f %9.3f %9.4f %9.4f %8.4f\n", "OpenCV", k.at<double>(0, 0),
              k.at<double>(0, 2), k.at<double>(1, 2), d.at<double>(0), d.at<double>(1), cvRms);
  std::printf("%-8s %10.3f %9.3f %9.3f %9.4f %9.4f\n", "ours sd", ours.focalSd, ours.cxSd,
              ours.cySd, ours.k1Sd, ours.k2Sd);
  // Relative to the true focal length: at 350 the tolerance is 0.7 pixels, at 300 it is 0.6.
  const bool focal = std::fabs(ours.focal / lens.focal - 1) <= 0.002;
  // The distance counts, not each axis by itself: 0.8 off in both x and y gives about 1.13 and
  // misses.
  const bool centre = std::hypot(ours.cx - kWidth / 2, ours.cy - kHeight / 2) <= 1.0;
  const bool k1 = std::fabs(ours.k1 - lens.k1) <= 0.01;
  std::printf("goals: focal within 0.2 %% %s, principal point within 1 px %s, k1 within 0.01 %s\n",
              focal ? "met" : "MISSED", centre ? "met" : "MISSED", k1 ? "met" : "MISSED");
  return ok && focal && centre && k1;
}

}  // namespace

// Exit status 2 means the model could not be read, which keeps it apart from 1, a missed goal or a
// failed calibration.
int main() {
  // Line buffering makes each row appear as soon as it is complete, even when the output goes to a
  // pipe or file. It has to be set before anything is printed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  LineSegment lines[kMaxSegments];
  const int count = ReadLineModel(VISTARO_SOURCE_DIR "/modelo.mdl", lines);
  if (count <= 0) {
    std::fprintf(stderr, "vistaro-lens-peer: cannot read %s/modelo.mdl\n", VISTARO_SOURCE_DIR);
    return 2;
  }
  const std::vector<LineSegment> pattern(lines, lines + count);
  // Columns follow the fields of Lens. Before distortion, 320 pixels at focal length 300 span
  // about 56 degrees, against about 49 at 350.
  const Lens lenses[] = {{"barrel", 350, -0.22f, 0.05f, 36, 50},
                         {"pincushion", 380, 0.1f, 0, 36, 50},
                         {"barrel, wide", 300, -0.22f, 0.05f, 30, 45}};
  bool all = true;
  // Run stands on the left of the && so that it is called for each lens even after an earlier one
  // has failed.
  for (const Lens& lens : lenses)
    all = Run(lens, pattern) && all;
  return all ? 0 : 1;
}
