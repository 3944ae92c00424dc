// vistaro-calibrate: calibrates a camera's lens from a recording or a
// picture folder of the printed pattern. In each view the robust lock finds
// the pattern, the grid points are measured where the lines cross, and the
// focal length, principal point and radial distortion are fitted to all
// views together; the result goes to an OpenCV camera file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/data_files.h"
#include "base/number_option.h"
#include "geometry/camera_file.h"
#include "geometry/lens_calibration.h"
#include "geometry/plane_homography.h"
#include "media/frame_reader.h"
#include "tracker/frame_pipeline.h"
#include "tracker/grid_points.h"
#include "tracker/lock_status.h"
#include "tracker/robust_lock.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

// Grid points this close to the picture's border are not measured whole.
constexpr double kBorder = 8.0;
// Applied twice: a model whose lines cross at fewer points ends the run at the first frame, while
// a view with fewer measured points is only dropped and the run goes on.
constexpr int kMinGridPoints = 6;
// Checked once all frames are read, so views dropped along the way don't end the run by
// themselves.
constexpr int kMinViews = 3;

const char kUsage[] =
    "usage: vistaro-calibrate --input PATH --output FILE.yml|FILE.yaml|FILE.json\n"
    "                         [--model FILE] [--every N] [--fix-principal-point]\n"
    "  Calibrates the camera's lens from views of the printed pattern: in every\n"
    "  frame where the robust lock finds the whole pattern, the grid points (where\n"
    "  the model's lines cross) are measured; then the focal length (square\n"
    "  pixels), the principal point and the radial distortion k1, k2 are fitted\n"
    "  to all views. Prints the frames read and views used, each estimate with\n"
    "  its standard deviation, and the RMS reprojection error in pixels; writes\n"
    "  OpenCV's camera file (image_width, image_height, camera_matrix,\n"
    "  distortion_coefficients k1 k2 p1 p2 k3, avg_reprojection_error), rows\n"
    "  counted from the picture's top as OpenCV counts them.\n"
    "  --input PATH           a video file FFmpeg reads, or a folder of PNG/JPEG\n"
    "                         pictures (file-name order)\n"
    "  --output FILE          the camera file, YAML or JSON by its ending; written\n"
    "                         only when the calibration succeeds\n"
    "  --model FILE           line model file (default modelo.mdl: the working\n"
    "                         folder's, else the installed one)\n"
    "  --every N              use every Nth frame (default 1)\n"
    "  --fix-principal-point  keep the principal point at the picture's centre\n"
    "  Needs at least 3 views with the whole pattern in view, some of them tilted.\n";

// Hands back the exit status, so main can report and leave in one statement: every failure exits
// with 2, help and success with 0.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-calibrate: %s\n", message.c_str());
  return 2;
}

// An empty string means the option was not given: input and output are then refused, the model is
// looked up in the default places.
struct Options {
  std::string input, output, model;
  int every = 1;
  bool fixPrincipalPoint = false;
};

}  // namespace

int main(int argc, char** argv) {
  QuietVideoLibraryLog();
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option standing last without its value matches none of the value branches and ends in the
    // final else, hence "incomplete" in that message.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--input" && hasValue) {
      options.input = argv[++i];
    } else if (arg == "--output" && hasValue) {
      options.output = argv[++i];
    } else if (arg == "--model" && hasValue) {
      options.model = argv[++i];
    } else if (arg == "--every" && hasValue) {
      // The lower bound of 1 matters beyond the message: the frame loop takes a remainder by this
      // number, and zero would be a division by zero. The message reads argv[i] after the
      // increment, so it quotes the value, not the option.
      if (!WholeNumberValue(argv[++i], 1, 1000000, &options.every)) {
        return Fail(std::string("--every needs a frame count from 1 to 1000000, not '") + argv[i] +
                    "'");
      }
    } else if (arg == "--fix-principal-point") {
      options.fixPrincipalPoint = true;
    } else {
      std::fputs(kUsage, stderr);
      return Fail("unknown or incomplete option '" + arg + "'");
    }
  }
  if (options.input.empty() || options.output.empty()) {
    std::fputs(kUsage, stderr);
    return Fail("give --input PATH and --output FILE");
  }
  CameraFileFormat format;
  // Checked before the input is opened, so a wrong ending is reported at once and not after a long
  // recording has been worked through.
  if (!CameraFileFormatOf(options.output, &format)) {
    return Fail(options.output + ": the camera file's name must end in .yml, .yaml or .json");
  }
  if (options.model.empty()) {
    options.model = FindDataFile(kDefaultModelName);
    if (options.model.empty()) {
      return Fail(std::string(kDefaultModelName) + ": no line model found (looked in " +
                  DescribeDataPlaces("the working folder") + "); give one with --model FILE");
    }
  }

  FrameReader reader;
  std::string error;
  if (!reader.Open(options.input, &error)) return Fail(error);

  std::vector<uint8_t> frame, processed, grey;
  std::vector<GridPoint> modelPoints;
  std::vector<CalibrationView> views;
  // The counters narrow step by step: frames counts those handed to the tracker, locked those of
  // them with an accepted lock, partial the locked ones with a grid point outside the usable area.
  int width = 0, height = 0, frames = 0, locked = 0, partial = 0;
  const int flags[3] = {1, 0, 0};
  const float threshold = 25;
  for (int index = 0;; ++index) {
    int w = 0, h = 0;
    const ReadStatus status = reader.Next(&frame, &w, &h, &error);
    if (status == ReadStatus::End) break;
    // A read error ends the whole run, even when enough views have been gathered already; only a
    // regular end of input leads on to the fit.
    if (status == ReadStatus::Error) {
      return Fail(error.empty() ? reader.CurrentName() + ": cannot be read" : error);
    }
    // The tracker needs the picture size, which is known only once a frame has been read, so a bad
    // model file is also reported only here.
    if (index == 0) {
      width = w;
      height = h;
      TrackerInit(width, height, options.model.c_str());
      if (!SegmentDetectorReady() || trackerState.modelLineCount == 0) {
        return Fail(options.model +
                    ": cannot read the line model (missing file, or not a count followed by "
                    "that many records of four numbers, at most 500)");
      }
      SetTrackingMode(TrackingMode::kRobust);
      modelPoints = ModelGridPoints(trackerState.modelLines, trackerState.modelLineCount);
      if (static_cast<int>(modelPoints.size()) < kMinGridPoints) {
        return Fail(options.model + ": the model's lines cross at " +
                    std::to_string(modelPoints.size()) + " points, at least " +
                    std::to_string(kMinGridPoints) + " are needed");
      }
      // Sized once for the whole run; the size check in the branch below keeps these buffers right
      // for every later frame.
      processed.resize(static_cast<size_t>(width) * height * 3);
      grey.resize(static_cast<size_t>(width) * height);
    } else if (w != width || h != height) {
      return Fail(reader.CurrentName() + ": frame is " + std::to_string(w) + "x" +
                  std::to_string(h) + ", the first was " + std::to_string(width) + "x" +
                  std::to_string(height));
    }
    // Comes after the size check, so skipped frames must have the first frame's size too. With
    // --every 3, frames 0, 3 and 6 are used.
    if (index % options.every != 0) continue;
    ++frames;
    ProcessLeftFrame(width, height, frame.data(), flags, threshold, processed.data());
    // A view the lock has not followed into is a first lock, which needs a
    // second frame: a still view is its own.
    if (RobustCandidateWaiting())
      ProcessLeftFrame(width, height, frame.data(), flags, threshold, processed.data());
    if (!CurrentLockStatus().accepted) continue;
    ++locked;
    // Serves twice: to predict where each grid point falls in the picture, and as the guess handed
    // to the measurement.
    const PlaneHomography guess = ToPlaneHomography(trackerState.homography);
    // One point that cannot be mapped or lies too near the border rejects the view. In a picture
    // 640 wide, x must lie from 8 to 631. Once whole is false, the && chain skips the remaining
    // mappings.
    bool whole = true;
    for (const GridPoint& p : modelPoints) {
      double x = 0, y = 0;
      whole = whole && MapPlanePoint(guess, p.X, p.Y, &x, &y) && x >= kBorder && y >= kBorder &&
              x <= width - 1 - kBorder && y <= height - 1 - kBorder;
    }
    if (!whole) {
      ++partial;
      continue;
    }
    for (size_t i = 0; i < grey.size(); ++i) {
      const uint8_t* p = &frame[3 * i];
      // The weights add up to 256, so the shift brings the sum back to a byte: white gives 255,
      // pure red 77 x 255 >> 8 = 76.
      grey[i] = static_cast<uint8_t>((77 * p[0] + 150 * p[1] + 29 * p[2]) >> 8);
    }
    const std::vector<GridPoint> measured =
        MeasureGridPoints(grey.data(), width, height, trackerState.modelLines,
                          trackerState.modelLineCount, modelPoints, guess);
    // Such a view still counts as whole in view in the summary, so the number of views printed
    // there can be lower.
    if (static_cast<int>(measured.size()) < kMinGridPoints) continue;
    CalibrationView view;
    for (const GridPoint& m : measured) {
      // Both lists are flat pairs in the same order, so entries 2i and 2i + 1 of each belong to
      // the same grid point.
      view.model.insert(view.model.end(), {m.X, m.Y});
      view.image.insert(view.image.end(), {m.x, m.y});
    }
    views.push_back(std::move(view));
  }
  TrackerShutdown();
  std::printf("frames used %d (of every %d), pattern found in %d, whole in view %d, views %zu\n",
              frames, options.every, locked, locked - partial, views.size());
  if (static_cast<int>(views.size()) < kMinViews) {
    return Fail("only " + std::to_string(views.size()) + " usable views (the whole pattern in " +
                "view with its grid points measured), at least " + std::to_string(kMinViews) +
                " are needed; no camera file written");
  }

  LensCalibrationOptions solver;
  solver.width = width;
  solver.height = height;
  solver.fixPrincipalPoint = options.fixPrincipalPoint;
  // Whole-number division: a width of 641 gives 320.
  solver.principalX = width / 2;
  solver.principalY = height / 2;
  LensCalibration result;
  if (!CalibrateLens(views, solver, &result, &error)) {
    return Fail(error + "; no camera file written");
  }
  // The tracker counts rows from the bottom; the file, as OpenCV, from the top.
  const double fileCy = height - 1 - result.cy;
  // The estimates are printed before the file is written, so they are still shown if writing
  // fails.
  std::printf("points %d, iterations %d\n", result.points, result.iterations);
  std::printf("focal  %12.4f px  sd %.4f\n", result.focal, result.focalSd);
  std::printf("cx     %12.4f px  sd %.4f\n", result.cx, result.cxSd);
  // The flip only mirrors and shifts the row, so the one standard deviation holds for both values.
  // With 480 rows, cy 240 from the bottom is 239 from the top.
  std::printf("cy     %12.4f px  sd %.4f  (rows from the top: %.4f)\n", result.cy, result.cySd,
              fileCy);
  std::printf("k1     %12.6f     sd %.6f\n", result.k1, result.k1Sd);
  std::printf("k2     %12.6f     sd %.6f\n", result.k2, result.k2Sd);
  std::printf("rms    %12.4f px\n", result.rms);

  CameraIntrinsics camera;
  camera.width = width;
  camera.height = height;
  // The fit has a single focal length for square pixels, so both axes get the same value.
  camera.fx = camera.fy = result.focal;
  camera.cx = result.cx;
  camera.cy = fileCy;
  camera.k1 = result.k1;
  camera.k2 = result.k2;
  camera.rms = result.rms;
  if (!WriteCameraFile(options.output, camera, &error)) return Fail(error);
  std::printf("wrote %s\n", options.output.c_str());
  return 0;
}
