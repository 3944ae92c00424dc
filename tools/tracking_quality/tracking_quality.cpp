// vistaro-tracking-quality: how well the tracker holds the pattern on the
// named tracking sequences, in the exact and in the robust mode, measured
// against the true camera. Every frame is rendered once and both modes run
// on it, each from a fresh tracker, as the batch tracker drives it (tracking
// on, edge threshold 25). The grid is measured where the frame shows it: the
// robust lock's grid is of its lens's ideal picture, so it is taken through
// that lens first, and compared with the true camera's projection through
// its own lens.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/data_files.h"
#include "base/number_option.h"
#include "geometry/camera_file.h"
#include "synthetic/lookalike_scenes.h"
#include "synthetic/tracking_sequences.h"
#include "tracker/frame_pipeline.h"
#include "tracker/lock_status.h"
#include "tracker/robust_lock.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

constexpr float kEdgeThreshold = 25.0f;
// The limit itself still passes: an error of exactly 5.0 is not counted as over.
constexpr float kBadErrorPixels = 5.0f;

const char kUsage[] =
    "usage: vistaro-tracking-quality [--frames N] [--sequence NAME]... [--model FILE]...\n"
    "                                [--camera FILE] [--csv FILE]\n"
    "                                [--lookalikes N [--lookalike-frames M]]\n"
    "  Runs the tracker in exact and in robust mode over the named tracking sequences\n"
    "  and prints, per model and sequence, both modes side by side:\n"
    "    first   the first accepted frame\n"
    "    locked  accepted frames / frames from the first accepted one to the end\n"
    "    acc     accepted frames (on the sequences without a pattern: should be 0)\n"
    "    med p95 the grid's RMS reprojection error against the true camera over the\n"
    "            accepted frames, median and 95th percentile, pixels\n"
    "    >5px    accepted frames whose error is over 5 pixels\n"
    "    us      median microseconds per frame\n"
    "  --frames N       frames per sequence (default 300)\n"
    "  --sequence NAME  only this sequence (repeatable; default all)\n"
    "  --model FILE     only this line model (repeatable; default modelo.mdl and\n"
    "                   models/nine_lines.mdl: the working folder's, else those\n"
    "                   beside the program or installed with it)\n"
    "  --camera FILE    the camera's lens for the robust lock (an OpenCV camera file\n"
    "                   for 320x240 pictures); without it the lock estimates the lens\n"
    "                   from the pattern, and for the sequences through a lens the\n"
    "                   estimate of k1, k2 after 30, 100 and 300 frames is printed\n"
    "                   beside the truth\n"
    "  --csv FILE       also write one line per model, sequence and mode there\n"
    "  --lookalikes N   run N look-alike scenes instead (scenes with no pattern but\n"
    "                   grids, papers, tiles, blinds, monitors; add --sequence to\n"
    "                   run named sequences too) and print, per model and kind, the\n"
    "                   frames each mode accepted (should be 0) and the robust\n"
    "                   mode's time per frame\n"
    "  --lookalike-frames M  frames per look-alike scene (default 100)\n";

// The frames after which the lens estimate is shown.
constexpr int kLensReports[] = {30, 100, 300};

struct ModeResult {
  int frames = 0;
  // -1 means no frame was accepted. 0 cannot serve for that, as the very first frame may lock.
  int firstLock = -1;
  int accepted = 0;
  int overLimit = 0;
  // In frame order, with as many entries as `accepted`; Percentile sorts a copy of its own.
  std::vector<float> errors;  // per accepted frame
  double medianMicros = 0;
  // Robust mode: the lens's k1, k2 after each of kLensReports frames (NaN
  // when the run is shorter).
  double k1[3] = {NAN, NAN, NAN}, k2[3] = {NAN, NAN, NAN};
};

// One model on one sequence, with both modes measured on the same rendered frames. The sequence
// pointer is what FindTrackingSequence returned; the row does not own it.
struct Row {
  std::string model;
  const TrackingSequence* sequence = nullptr;
  ModeResult exact, robust;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-tracking-quality: %s\n", message.c_str());
  return 2;
}

// Nearest-rank percentile, so the result is a value that was really measured and not an
// interpolation. Of ten values, 0.5 gives rank 5, the fifth smallest, and 0.95 gives 9.5, rounded
// up to rank 10, the largest.
double Percentile(std::vector<float> values, double fraction) {
  // NaN stands for "no figure"; Cell turns it into a dash in the tables.
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(fraction * values.size()));
  // Ranks count from 1. A fraction of 0 would give rank 0 and an index before the first element,
  // so the rank is held between 1 and the size.
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

// Frames before the first lock are not held against the tracker: with 300 frames, a first lock at
// frame 20 and 266 accepted, it is 266 / 280 = 0.95. The divisor is at least 1, because the first
// lock is the index of a frame in the run.
double LockedFraction(const ModeResult& r) {
  return r.firstLock < 0 ? 0.0 : static_cast<double>(r.accepted) / (r.frames - r.firstLock);
}

// A tracker as the program starts it, with `model`, in `mode`.
bool StartTracker(const std::string& model, TrackingMode mode, const PictureLens* lens) {
  // The order matters: the old tracker is shut down before its state is wiped, and the state is
  // wiped before TrackerInit, since a reset afterwards would erase the model line count tested at
  // the end.
  TrackerShutdown();
  trackerState = TrackerState{};
  SetRobustLens(lens);
  TrackerInit(kSequenceWidth, kSequenceHeight, model.c_str());
  // Switching the mode drops any lock and starts the status afresh.
  SetTrackingMode(mode == TrackingMode::kExact ? TrackingMode::kRobust : TrackingMode::kExact);
  SetTrackingMode(mode);
  // RunMode and RunLookAlikes drop this result, because main has already started the same model
  // once and stopped the run if that failed.
  return SegmentDetectorReady() && trackerState.modelLineCount > 0;
}

ModeResult RunMode(const std::string& model, TrackingMode mode,
                   const std::vector<std::vector<uint8_t>>& frames,
                   const std::vector<CameraPose>& truths, const PictureLens* lens) {
  // `frames` and `truths` run in parallel: truths[i] is the camera that frames[i] was rendered
  // with.
  ModeResult r;
  StartTracker(model, mode, lens);
  Point2D grid[kCalibrationPoints];
  std::vector<uint8_t> processed(kSequenceWidth * kSequenceHeight * 3);
  std::vector<double> micros;
  const int flags[3] = {1, 0, 0};
  const float value1 = kEdgeThreshold;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    ProcessLeftFrame(kSequenceWidth, kSequenceHeight, frames[i].data(), flags, value1,
                     processed.data());
    // Every frame's time is kept, accepted or not, because this comes before the `continue` below;
    // the median therefore includes the frames spent searching.
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    // "After 30 frames" is index 29, hence i + 1. The terms are read before the accepted test, so
    // a report is not lost when the lock happens to be missing on that very frame.
    for (int k = 0; k < 3; ++k)
      if (mode == TrackingMode::kRobust && i + 1 == static_cast<size_t>(kLensReports[k]))
        RobustLensTerms(&r.k1[k], &r.k2[k]);
    if (!CurrentLockStatus().accepted) continue;
    if (r.firstLock < 0) r.firstLock = static_cast<int>(i);
    ++r.accepted;
    // The grid belongs to the frame just processed, so it has to be fetched before the next
    // ProcessLeftFrame. It is in the frame's own pixels in both modes, which makes the two errors
    // comparable.
    GridPointsInFrame(grid);
    const float error =
        RmsReprojectionError(truths[i], trackerState.gridModelPoints, grid, kCalibrationPoints);
    r.errors.push_back(error);
    // Written as a negated <= so that a NaN error counts as over the limit; `error >
    // kBadErrorPixels` would be false for it and let it pass unnoticed.
    if (!(error <= kBadErrorPixels)) ++r.overLimit;
  }
  r.frames = static_cast<int>(frames.size());
  std::sort(micros.begin(), micros.end());
  // For an even count this is the upper middle value: of 300 times, the 151st smallest. Percentile
  // with 0.5 would pick the 150th.
  r.medianMicros = micros.empty() ? 0.0 : micros[micros.size() / 2];
  return r;
}

// The format must take exactly one double. A missing figure keeps its column, as callers pad the
// returned text themselves.
std::string Cell(double value, const char* format) {
  if (std::isnan(value)) return "-";
  char text[32];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// One mode's columns: first, locked, acc, med, p95, >5px, us.
std::string ModeColumns(const ModeResult& r, bool showsPattern) {
  char text[128];
  const std::string first = r.firstLock < 0 ? "-" : std::to_string(r.firstLock);
  // On a sequence without a pattern a share of locked frames means nothing, so it shows a dash and
  // the accepted count beside it tells the story.
  const std::string locked =
      showsPattern && r.firstLock >= 0 ? Cell(100.0 * LockedFraction(r), "%.1f%%") : "-";
  // The widths add up to the 44 characters of the heading in PrintTable and have to be changed
  // together with it. The strings returned by Cell live until the end of this statement, so their
  // c_str() pointers hold for the call.
  std::snprintf(text, sizeof text, "%5s %7s %4d %6s %6s %4d %6.0f", first.c_str(), locked.c_str(),
                r.accepted, Cell(Percentile(r.errors, 0.5), "%.2f").c_str(),
                Cell(Percentile(r.errors, 0.95), "%.2f").c_str(), r.overLimit, r.medianMicros);
  return text;
}

// The robust lock's lens estimate on the sequences through a lens, against
// the truth.
void PrintLensEstimates(const std::string& model, const std::vector<Row>& rows,
                        const std::vector<CameraPose>& lenses) {
  // The heading is held back until a row qualifies, so a run with no sequence through a lens
  // prints nothing at all here.
  bool header = false;
  for (size_t i = 0; i < rows.size(); ++i) {
    const CameraPose& truth = lenses[i];
    // `rows` also holds the models run earlier, hence the test on the name. Rows whose true camera
    // has no distortion are left out.
    if (rows[i].model != model || (truth.k1 == 0 && truth.k2 == 0)) continue;
    if (!header) {
      std::printf("\nlens estimate (robust)  %-15s | %-15s | %-15s | %-15s\n", "true k1 k2",
                  "after 30", "after 100", "after 300");
      header = true;
    }
    std::printf("%-23s %7.3f %7.3f", rows[i].sequence->name, truth.k1, truth.k2);
    for (int k = 0; k < 3; ++k) {
      // A run shorter than a report leaves its NaN in place: 100 frames fill the columns for 30
      // and 100 and show dashes under 300.
      std::printf(" | %7s %7s", Cell(rows[i].robust.k1[k], "%.3f").c_str(),
                  Cell(rows[i].robust.k2[k], "%.3f").c_str());
    }
    std::printf("\n");
  }
}

void PrintTable(const std::string& model, int frames, const std::string& camera,
                const std::vector<Row>& rows) {
  std::printf("\nmodel %s, %d frames per sequence, robust lens: %s\n", model.c_str(), frames,
              camera.empty() ? "estimated from the pattern" : camera.c_str());
  const char* head = "first  locked  acc    med    p95 >5px     us";
  std::printf("%-21s | %-44s | %-44s\n", "", "exact", "robust");
  std::printf("%-21s | %s | %s\n", "sequence", head, head);
  for (const Row& row : rows) {
    // The rows of all models so far are passed in, and main calls this once per model, so the
    // others must be skipped to avoid printing them again.
    if (row.model != model) continue;
    std::printf("%-21s | %s | %s\n", row.sequence->name,
                ModeColumns(row.exact, row.sequence->showsPattern).c_str(),
                ModeColumns(row.robust, row.sequence->showsPattern).c_str());
  }
}

bool WriteCsv(const std::string& path, const std::vector<Row>& rows, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  // errno is read straight after the failed open, before another library call can change it.
  if (!file) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  std::fprintf(file,
               "model,sequence,mode,frames,first_lock,locked_fraction,accepted,error_median,"
               "error_p95,over_5px,median_us\n");
  for (const Row& row : rows) {
    for (int m = 0; m < 2; ++m) {
      const ModeResult& r = m == 0 ? row.exact : row.robust;
      // Raw figures, unlike the table: the locked share is a fraction (0.9500 for 95.0%), a mode
      // that never locked has -1 as its first lock, and a missing error is whatever printf writes
      // for NaN. The order has to match the heading line above.
      std::fprintf(file, "%s,%s,%s,%d,%d,%.4f,%d,%.4f,%.4f,%d,%.1f\n", row.model.c_str(),
                   row.sequence->name, m == 0 ? "exact" : "robust", r.frames, r.firstLock,
                   LockedFraction(r), r.accepted, Percentile(r.errors, 0.5),
                   Percentile(r.errors, 0.95), r.overLimit, r.medianMicros);
    }
  }
  // The error flag is taken before fclose, after which the stream may not be used. fclose writes
  // out what is still buffered, so a full disk may show only there, and both results count.
  const bool ok = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !ok) {
    *error = path + ": write failed";
    return false;
  }
  return true;
}

// What the look-alike scenes of one kind gave.
struct LookAlikeResult {
  // Counts a scene's frames once although both modes run on them, so each mode's accepted count is
  // measured against this same number.
  int frames = 0;
  int exactAccepted = 0, robustAccepted = 0;
  std::vector<float> robustMicros;
  std::string robustFrames;  // "scene:frame" of the first accepted ones
};

// Runs both modes over scenes [0, scenes) of `frames` frames each, each
// scene from a fresh tracker, and sums them per kind.
void RunLookAlikes(const std::string& model, int scenes, int frames, const PictureLens* lens,
                   std::vector<LookAlikeResult>* kinds) {
  kinds->assign(kLookAlikeKinds, LookAlikeResult{});
  // This first start only serves to load the model, whose lines the renderer needs. They are
  // copied because the tracker is started afresh for each scene and mode below.
  StartTracker(model, TrackingMode::kExact, lens);
  const std::vector<LineSegment> lines = segmentDetector.detectorModelLines;
  // One set of buffers is used again for every scene, so memory depends on the frames per scene
  // and not on the number of scenes: 100 frames take about 22 MB.
  std::vector<std::vector<uint8_t>> rendered(frames);
  // Filled because RenderLookAlikeFrame hands back a pose; nothing here measures against it.
  std::vector<CameraPose> truths(frames);
  int listed = 0;
  for (int scene = 0; scene < scenes; ++scene) {
    for (int k = 0; k < frames; ++k) {
      rendered[k].resize(kSequenceWidth * kSequenceHeight * 3);
      RenderLookAlikeFrame(scene, lines, k, rendered[k].data(), &truths[k]);
    }
    // The kinds take turns by scene number. With fewer scenes than kinds, the last kinds keep 0
    // frames and PrintLookAlikes skips them.
    LookAlikeResult& kind = (*kinds)[scene % kLookAlikeKinds];
    kind.frames += frames;
    for (int m = 0; m < 2; ++m) {
      const TrackingMode mode = m == 0 ? TrackingMode::kExact : TrackingMode::kRobust;
      StartTracker(model, mode, lens);
      std::vector<uint8_t> processed(kSequenceWidth * kSequenceHeight * 3);
      const int flags[3] = {1, 0, 0};
      for (int k = 0; k < frames; ++k) {
        const auto start = std::chrono::steady_clock::now();
        ProcessLeftFrame(kSequenceWidth, kSequenceHeight, rendered[k].data(), flags, kEdgeThreshold,
                         processed.data());
        const double micros =
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count();
        const bool accepted = CurrentLockStatus().accepted;
        // Exact mode contributes its accepted count alone; its times are not kept.
        if (m == 0) {
          kind.exactAccepted += accepted;
          continue;
        }
        kind.robustMicros.push_back(static_cast<float>(micros));
        kind.robustAccepted += accepted;
        // `listed` goes up only on accepted frames, as the && stops before it otherwise. The limit
        // of 8 is for the whole model, not per kind, so a kind may show accepted frames and yet
        // list none.
        if (accepted && listed++ < 8)
          kind.robustFrames += " " + std::to_string(scene) + ":" + std::to_string(k);
      }
    }
  }
}

void PrintLookAlikes(const std::string& model, int scenes, int frames,
                     const std::vector<LookAlikeResult>& kinds) {
  std::printf("\nmodel %s, %d look-alike scenes of %d frames\n", model.c_str(), scenes, frames);
  std::printf("%-13s %7s | %5s | %5s %8s %8s  %s\n", "kind", "frames", "exact", "robust", "med us",
              "p95 us", "robust's accepted scene:frame");
  LookAlikeResult all;
  for (int k = 0; k < kLookAlikeKinds; ++k) {
    const LookAlikeResult& r = kinds[k];
    if (r.frames == 0) continue;
    std::printf("%-13s %7d | %5d | %5d %8.0f %8.0f %s\n", LookAlikeKind(k), r.frames,
                r.exactAccepted, r.robustAccepted, Percentile(r.robustMicros, 0.5),
                Percentile(r.robustMicros, 0.95), r.robustFrames.c_str());
    all.frames += r.frames;
    all.exactAccepted += r.exactAccepted;
    all.robustAccepted += r.robustAccepted;
    // The times themselves are pooled, because a median or 95th percentile of all frames cannot be
    // worked out from those of the kinds.
    all.robustMicros.insert(all.robustMicros.end(), r.robustMicros.begin(), r.robustMicros.end());
  }
  std::printf("%-13s %7d | %5d | %5d %8.0f %8.0f\n", "all", all.frames, all.exactAccepted,
              all.robustAccepted, Percentile(all.robustMicros, 0.5),
              Percentile(all.robustMicros, 0.95));
}

}  // namespace

int main(int argc, char** argv) {
  int frameCount = kSequenceFrameCount;
  std::vector<std::string> models, names;
  std::string csv, camera;
  // 0 scenes means the look-alike run was not asked for. Giving --lookalike-frames alone does not
  // start one.
  int lookAlikes = 0, lookAlikeFrames = 100;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--frames" && hasValue) {
      if (!WholeNumberValue(argv[++i], 1, 100000, &frameCount)) {
        return Fail(std::string("--frames needs a count from 1 to 100000, not '") + argv[i] + "'");
      }
    } else if (arg == "--sequence" && hasValue) {
      names.push_back(argv[++i]);
      // Checked as soon as it is read, so a misspelt name stops the program before any rendering,
      // and the later lookup for the row finds its sequence.
      if (!FindTrackingSequence(names.back())) return Fail("no sequence '" + names.back() + "'");
    } else if (arg == "--model" && hasValue) {
      models.push_back(argv[++i]);
    } else if (arg == "--csv" && hasValue) {
      csv = argv[++i];
    } else if (arg == "--camera" && hasValue) {
      camera = argv[++i];
    } else if ((arg == "--lookalikes" || arg == "--lookalike-frames") && hasValue) {
      const char* value = argv[++i];
      // The two options share their range and message; the parsed number is then assigned to
      // whichever of the two variables the option names.
      int n = 0;
      if (!WholeNumberValue(value, 1, 100000, &n)) {
        return Fail(arg + " needs a count from 1 to 100000, not '" + value + "'");
      }
      (arg == "--lookalikes" ? lookAlikes : lookAlikeFrames) = n;
    } else {
      std::fputs(kUsage, stderr);
      return Fail("unknown or incomplete option '" + arg + "'");
    }
  }
  if (models.empty()) {
    // The working folder's models, else those beside the program (a build
    // folder) or installed with it.
    for (const char* name : {kDefaultModelName, "models/nine_lines.mdl"}) {
      models.push_back(FindDataFile(name));
      if (models.back().empty()) {
        return Fail(std::string(name) + ": no line model found (looked in " +
                    DescribeDataPlaces("the working folder") + "); give one with --model FILE");
      }
    }
  }
  // Asking for look-alike scenes turns off the default of running every sequence; those named with
  // --sequence still run.
  if (names.empty() && lookAlikes == 0) {
    for (const TrackingSequence& s : TrackingSequences())
      names.push_back(s.name);
  }
  // Declared out here and not inside the block, because `lens` points to it for all the tracker
  // starts that follow.
  PictureLens knownLens;
  if (!camera.empty()) {
    CameraIntrinsics intrinsics;
    std::string error;
    if (!ReadCameraFile(camera, &intrinsics, &error)) return Fail(error);
    if (!LensFromCameraFile(intrinsics, kSequenceWidth, kSequenceHeight, &knownLens, &error)) {
      return Fail(camera + ": " + error);
    }
  }
  // A null lens means that the robust lock estimates it, and it is also what decides further down
  // whether the estimates are printed.
  const PictureLens* lens = camera.empty() ? nullptr : &knownLens;

  const auto start = std::chrono::steady_clock::now();
  std::vector<Row> rows;
  std::vector<CameraPose> lenses;  // per row, the true camera (its lens)
  for (const std::string& model : models) {
    if (!StartTracker(model, TrackingMode::kExact, lens)) {
      return Fail(model + ": cannot read the line model");
    }
    // A copy, since RunMode shuts the tracker down and loads the model again while the remaining
    // sequences still have to be rendered from these lines.
    const std::vector<LineSegment> lines = segmentDetector.detectorModelLines;
    for (const std::string& name : names) {
      // All frames of a sequence are held at once so that both modes see identical pictures: 300
      // frames take about 66 MB, released before the next sequence.
      std::vector<std::vector<uint8_t>> frames(frameCount);
      std::vector<CameraPose> truths(frameCount);
      for (int k = 0; k < frameCount; ++k) {
        frames[k].resize(kSequenceWidth * kSequenceHeight * 3);
        RenderSequenceFrame(name, lines, k, frames[k].data(), &truths[k]);
      }
      Row row;
      row.model = model;
      row.sequence = FindTrackingSequence(name);
      row.exact = RunMode(model, TrackingMode::kExact, frames, truths, lens);
      row.robust = RunMode(model, TrackingMode::kRobust, frames, truths, lens);
      rows.push_back(std::move(row));
      // Keeps `lenses` in step with `rows`, index for index, as PrintLensEstimates expects. The
      // first frame's camera exists because the frame count is at least 1.
      lenses.push_back(truths[0]);
    }
    if (!names.empty()) {
      PrintTable(model, frameCount, camera, rows);
      // With a camera file the lens is given, so there is no estimate to set against the truth.
      if (!lens) PrintLensEstimates(model, rows, lenses);
    }
    if (lookAlikes > 0) {
      std::vector<LookAlikeResult> kinds;
      RunLookAlikes(model, lookAlikes, lookAlikeFrames, lens, &kinds);
      PrintLookAlikes(model, lookAlikes, lookAlikeFrames, kinds);
    }
  }
  TrackerShutdown();
  SetRobustLens(nullptr);
  SetTrackingMode(TrackingMode::kExact);

  std::string error;
  // Written once, after all models, so a failure here comes when the tables are already printed.
  // With look-alike scenes alone there are no rows, and the file holds just its heading.
  if (!csv.empty() && !WriteCsv(csv, rows, &error)) return Fail(error);
  // Wall time of the whole measurement, rendering included, so it is far more than the sum of the
  // per-frame figures would suggest.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\n%.1f s\n", seconds);
  return 0;
}
