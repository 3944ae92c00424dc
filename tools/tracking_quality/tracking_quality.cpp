// vistaro-tracking-quality: how well the tracker holds the pattern on the
// named tracking sequences, in the exact and in the robust mode, measured
// against the true camera. Every frame is rendered once and both modes run
// on it, each from a fresh tracker, as the batch tracker drives it (tracking
// on, edge threshold 25).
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
#include "synthetic/tracking_sequences.h"
#include "tracker/frame_pipeline.h"
#include "tracker/lock_status.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

constexpr float kEdgeThreshold = 25.0f;
constexpr float kBadErrorPixels = 5.0f;

const char kUsage[] =
    "usage: vistaro-tracking-quality [--frames N] [--sequence NAME]... [--model FILE]...\n"
    "                                [--csv FILE]\n"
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
    "  --csv FILE       also write one line per model, sequence and mode there\n";

struct ModeResult {
  int frames = 0;
  int firstLock = -1;
  int accepted = 0;
  int overLimit = 0;
  std::vector<float> errors;  // per accepted frame
  double medianMicros = 0;
};

struct Row {
  std::string model;
  const TrackingSequence* sequence = nullptr;
  ModeResult exact, robust;
};

int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-tracking-quality: %s\n", message.c_str());
  return 2;
}

double Percentile(std::vector<float> values, double fraction) {
  if (values.empty()) return NAN;
  std::sort(values.begin(), values.end());
  const size_t rank = static_cast<size_t>(std::ceil(fraction * values.size()));
  return values[std::clamp<size_t>(rank, 1, values.size()) - 1];
}

double LockedFraction(const ModeResult& r) {
  return r.firstLock < 0 ? 0.0 : static_cast<double>(r.accepted) / (r.frames - r.firstLock);
}

// A tracker as the program starts it, with `model`, in `mode`.
bool StartTracker(const std::string& model, TrackingMode mode) {
  TrackerShutdown();
  trackerState = TrackerState{};
  TrackerInit(kSequenceWidth, kSequenceHeight, model.c_str());
  // Switching the mode drops any lock and starts the status afresh.
  SetTrackingMode(mode == TrackingMode::kExact ? TrackingMode::kRobust : TrackingMode::kExact);
  SetTrackingMode(mode);
  return SegmentDetectorReady() && trackerState.modelLineCount > 0;
}

ModeResult RunMode(const std::string& model, TrackingMode mode,
                   const std::vector<std::vector<uint8_t>>& frames,
                   const std::vector<CameraPose>& truths) {
  ModeResult r;
  StartTracker(model, mode);
  std::vector<uint8_t> processed(kSequenceWidth * kSequenceHeight * 3);
  std::vector<double> micros;
  const int flags[3] = {1, 0, 0};
  const float value1 = kEdgeThreshold;
  for (size_t i = 0; i < frames.size(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    ProcessLeftFrame(kSequenceWidth, kSequenceHeight, frames[i].data(), flags, value1,
                     processed.data());
    micros.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
            .count());
    if (!CurrentLockStatus().accepted) continue;
    if (r.firstLock < 0) r.firstLock = static_cast<int>(i);
    ++r.accepted;
    const float error = RmsReprojectionError(truths[i], trackerState.gridModelPoints,
                                             trackerState.gridImagePoints, kCalibrationPoints);
    r.errors.push_back(error);
    if (!(error <= kBadErrorPixels)) ++r.overLimit;
  }
  r.frames = static_cast<int>(frames.size());
  std::sort(micros.begin(), micros.end());
  r.medianMicros = micros.empty() ? 0.0 : micros[micros.size() / 2];
  return r;
}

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
  const std::string locked =
      showsPattern && r.firstLock >= 0 ? Cell(100.0 * LockedFraction(r), "%.1f%%") : "-";
  std::snprintf(text, sizeof text, "%5s %7s %4d %6s %6s %4d %6.0f", first.c_str(), locked.c_str(),
                r.accepted, Cell(Percentile(r.errors, 0.5), "%.2f").c_str(),
                Cell(Percentile(r.errors, 0.95), "%.2f").c_str(), r.overLimit, r.medianMicros);
  return text;
}

void PrintTable(const std::string& model, int frames, const std::vector<Row>& rows) {
  std::printf("\nmodel %s, %d frames per sequence\n", model.c_str(), frames);
  const char* head = "first  locked  acc    med    p95 >5px     us";
  std::printf("%-18s | %-44s | %-44s\n", "", "exact", "robust");
  std::printf("%-18s | %s | %s\n", "sequence", head, head);
  for (const Row& row : rows) {
    if (row.model != model) continue;
    std::printf("%-18s | %s | %s\n", row.sequence->name,
                ModeColumns(row.exact, row.sequence->showsPattern).c_str(),
                ModeColumns(row.robust, row.sequence->showsPattern).c_str());
  }
}

bool WriteCsv(const std::string& path, const std::vector<Row>& rows, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "w");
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
      std::fprintf(file, "%s,%s,%s,%d,%d,%.4f,%d,%.4f,%.4f,%d,%.1f\n", row.model.c_str(),
                   row.sequence->name, m == 0 ? "exact" : "robust", r.frames, r.firstLock,
                   LockedFraction(r), r.accepted, Percentile(r.errors, 0.5),
                   Percentile(r.errors, 0.95), r.overLimit, r.medianMicros);
    }
  }
  const bool ok = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !ok) {
    *error = path + ": write failed";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int frameCount = kSequenceFrameCount;
  std::vector<std::string> models, names;
  std::string csv;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--frames" && hasValue) {
      char* end = nullptr;
      const long n = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || n < 1 || n > 100000) {
        return Fail(std::string("--frames needs a count from 1 to 100000, not '") + argv[i] + "'");
      }
      frameCount = static_cast<int>(n);
    } else if (arg == "--sequence" && hasValue) {
      names.push_back(argv[++i]);
      if (!FindTrackingSequence(names.back())) return Fail("no sequence '" + names.back() + "'");
    } else if (arg == "--model" && hasValue) {
      models.push_back(argv[++i]);
    } else if (arg == "--csv" && hasValue) {
      csv = argv[++i];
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
  if (names.empty()) {
    for (const TrackingSequence& s : TrackingSequences())
      names.push_back(s.name);
  }

  const auto start = std::chrono::steady_clock::now();
  std::vector<Row> rows;
  for (const std::string& model : models) {
    if (!StartTracker(model, TrackingMode::kExact)) {
      return Fail(model + ": cannot read the line model");
    }
    const std::vector<LineSegment> lines = segmentDetector.detectorModelLines;
    for (const std::string& name : names) {
      std::vector<std::vector<uint8_t>> frames(frameCount);
      std::vector<CameraPose> truths(frameCount);
      for (int k = 0; k < frameCount; ++k) {
        frames[k].resize(kSequenceWidth * kSequenceHeight * 3);
        RenderSequenceFrame(name, lines, k, frames[k].data(), &truths[k]);
      }
      Row row;
      row.model = model;
      row.sequence = FindTrackingSequence(name);
      row.exact = RunMode(model, TrackingMode::kExact, frames, truths);
      row.robust = RunMode(model, TrackingMode::kRobust, frames, truths);
      rows.push_back(std::move(row));
    }
    PrintTable(model, frameCount, rows);
  }
  TrackerShutdown();
  SetTrackingMode(TrackingMode::kExact);

  std::string error;
  if (!csv.empty() && !WriteCsv(csv, rows, &error)) return Fail(error);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("\n%.1f s\n", seconds);
  return 0;
}
