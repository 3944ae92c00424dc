// vistaro-track: the batch tracker. Runs the tracking pipeline (tracking on)
// over frames from a directory of pictures, a video file or the built-in
// synthetic camera, and writes one JSON object per frame (JSON Lines).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/data_files.h"
#include "base/number_option.h"
#include "base/whole_file.h"
#include "geometry/camera_file.h"
#include "media/frame_reader.h"
#include "synthetic/synthetic_camera.h"
#include "tracker/frame_pipeline.h"
#include "tracker/lock_status.h"
#include "tracker/robust_lock.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
// main labels a frame "detect" when fewer than this many segments were held as it arrived: 6 gives
// "detect", 7 gives "track".
constexpr int kLockedLines = 7;
// The rendered cycle is held in memory: 225 kB a frame.
constexpr int kMaxDemoCycle = 3000;

struct Options {
  std::string input;
  // -1 marks the option as not given, because 0 is a legal count: --demo 0 runs the whole program
  // and writes no lines.
  int demoFrames = -1;
  int demoCycle = 0;  // 0: every frame rendered; K: the first K rendered once, fed in turn
  int threshold = 25;
  std::string model;  // empty: the default model, looked up
  std::string output;
  std::string camera;  // the camera file; empty: the robust lock estimates the lens
  bool robust = false;
};

const char kUsage[] =
    "usage: vistaro-track (--input PATH | --demo N [--demo-cycle K]) [--robust]\n"
    "                     [--threshold N] [--model FILE] [--camera FILE] [--output FILE]\n"
    "  Runs the line tracker (tracking on) over 320x240 frames and writes one JSON\n"
    "  object per frame (JSON Lines): frame, mode, segments, accepted, state\n"
    "  (locked, lost or searching), quality, k1 and k2 (with --robust only),\n"
    "  tracked_frames, corners, homography, focal, rotation, translation, us.\n"
    "  --input PATH   a directory of PNG/JPEG files (file-name order) or a video file\n"
    "  --demo N       N frames of the built-in synthetic camera (30 frames per second\n"
    "                 along a smooth path around the pattern)\n"
    "  --demo-cycle K with --demo: render the path's first K frames once and feed\n"
    "                 them over and over (frame i is frame i mod K); every one of the\n"
    "                 N frames is still tracked, and the jump back at each wrap loses\n"
    "                 the lock and detects again. For long runs: rendering is most of\n"
    "                 a demo frame's time. K up to 3000 (225 kB of memory a frame)\n"
    "  --robust       the robust lock instead of the exact one; quality is its\n"
    "                 verification's figure for the frame, 0 to 1; k1, k2 the lens it\n"
    "                 looks through (the camera file's, else its estimate from the\n"
    "                 pattern's lines, 0 until clear); the pose is of the lens's\n"
    "                 pinhole camera\n"
    "  --camera FILE  the camera's lens for the robust lock: an OpenCV camera file\n"
    "                 (YAML or JSON) for 320x240 pictures; only k1, k2 are used\n"
    "  --threshold N  edge threshold (default 25)\n"
    "  --model FILE   line model file (default modelo.mdl: the working folder's,\n"
    "                 else the installed one)\n"
    "  --output FILE  write there instead of standard output (only when complete)\n";

// Prints and returns the exit status without exiting, so a caller has to write `return Fail(...)`
// for the run to stop there.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-track: %s\n", message.c_str());
  return 2;
}

// Numbers as JSON: shortest round-trip form, NaN and infinities as null.
void AppendNumber(std::string* out, float v) {
  // printf would write "nan" or "inf" here, which a JSON parser rejects.
  if (!std::isfinite(v)) {
    *out += "null";
    return;
  }
  char buffer[32];
  // Nine significant digits are enough to bring any float back bit for bit, and %g drops trailing
  // zeros, so 0.5f is written as 0.5.
  std::snprintf(buffer, sizeof buffer, "%.9g", static_cast<double>(v));
  *out += buffer;
}

// A double to nine significant digits: a camera file's terms read as written.
void AppendDouble(std::string* out, double v) {
  if (!std::isfinite(v)) {
    *out += "null";
    return;
  }
  char buffer[32];
  // Unlike a float, a double does not survive nine digits exactly: -0.1234567891 comes out as
  // -0.123456789.
  std::snprintf(buffer, sizeof buffer, "%.9g", v);
  *out += buffer;
}

void AppendArray(std::string* out, const float* v, int count) {
  *out += '[';
  for (int i = 0; i < count; ++i) {
    if (i > 0) *out += ',';
    AppendNumber(out, v[i]);
  }
  *out += ']';
}

struct FrameRecord {
  bool detect;
  LockStatus lock;  // after the frame
  bool robust;      // the lock's quality is written too
  double us;
};

// Takes the segment count, homography and pose straight from the global trackerState and not from
// the record, so it has to run after ProcessLeftFrame for this frame and before the next call
// overwrites them. It appends, so the caller empties `out` first.
void AppendFrame(std::string* out, int index, const FrameRecord& r) {
  const TrackerState& ts = trackerState;
  char head[160];
  std::snprintf(head, sizeof head,
                "{\"frame\":%d,\"mode\":\"%s\",\"segments\":%d,\"accepted\":%s,\"state\":\"%s\"",
                index, r.detect ? "detect" : "track", ts.segmentCount,
                r.lock.accepted ? "true" : "false", LockStateName(r.lock.state));
  *out += head;
  // The quality and lens keys are left out altogether in exact mode, so a reader of the output
  // must not count on them being present.
  if (r.robust) {
    *out += ",\"quality\":";
    AppendNumber(out, r.lock.quality);
    double k1 = 0, k2 = 0;
    RobustLensTerms(&k1, &k2);
    *out += ",\"k1\":";
    AppendDouble(out, k1);
    *out += ",\"k2\":";
    AppendDouble(out, k2);
  }
  std::snprintf(head, sizeof head,
                ",\"tracked_frames\":%d,\"corners\":%d,\"homography\":", ts.trackedFrameCount,
                ts.imageCornerCount);
  *out += head;
  AppendArray(out, ts.homography.h, 9);
  *out += ",\"focal\":";
  AppendNumber(out, ts.calibFocal);
  *out += ",\"rotation\":";
  AppendArray(out, ts.calibRotation, 9);
  *out += ",\"translation\":";
  AppendArray(out, ts.calibTranslation, 3);
  char tail[48];
  // Closes the object and ends the line, which is what makes each frame a record of its own. One
  // decimal is the resolution MedianMicros counts in, so the two must change together.
  std::snprintf(tail, sizeof tail, ",\"us\":%.1f}\n", r.us);
  *out += tail;
}

// Where the frames come from.
class FrameSource {
 public:
  // main owns the source through a FrameSource pointer, so the destructor has to be virtual for
  // the derived members to be released.
  virtual ~FrameSource() = default;
  // Fills `rgb` with the next 320x240 frame; false at the end or on an error
  // (then `error` is set).
  virtual bool Next(std::vector<uint8_t>* rgb, std::string* error) = 0;
};

class DemoSource : public FrameSource {
 public:
  DemoSource(int frames, const std::vector<LineSegment>& pattern) : frames_(frames) {
    scene_.lines = pattern;
    scene_.blurSigma = 0.5f;
    scene_.noiseSigma = 1.5f;
  }
  bool Next(std::vector<uint8_t>* rgb, std::string*) override {
    // The end leaves the error string untouched, which is how main tells a finished run from a
    // failed one. With a count of 0 the first call already ends.
    if (index_ == frames_) return false;
    Render(index_, rgb);
    ++index_;
    return true;
  }

 protected:
  // A frame depends on its index alone, so CyclingDemoSource can render any of them ahead of time.
  // Dividing by 30.0 keeps the fraction: index 45 is 1.5 s along the path, where integer division
  // would hold one pose for 30 frames.
  void Render(int index, std::vector<uint8_t>* rgb) const {
    rgb->resize(kWidth * kHeight * 3);
    RenderSyntheticFrame(scene_, CameraPathPose(path_, index / 30.0), kWidth, kHeight, rgb->data(),
                         static_cast<uint32_t>(index));
  }
  int frames_;
  int index_ = 0;

 private:
  SyntheticScene scene_;
  CameraPath path_;
};

// The path's first `cycle` frames, rendered up front and fed in turn: long
// runs cost the tracker's time, not the renderer's.
class CyclingDemoSource : public DemoSource {
 public:
  // The cycle is cut to the frames that will be fed, so 10 frames with a cycle of 30 render 10.
  // The lower bound of 1 keeps the modulus in Next from being zero when the count is 0.
  CyclingDemoSource(int frames, int cycle, const std::vector<LineSegment>& pattern)
      : DemoSource(frames, pattern),
        cycle_(std::max(1, std::min(cycle, frames))),
        cycleFrames_(cycle_) {
    for (int i = 0; i < cycle_; ++i)
      Render(i, &cycleFrames_[i]);
  }
  bool Next(std::vector<uint8_t>* rgb, std::string*) override {
    // The stored frame is copied, not moved, because later rounds need it again. With a cycle of
    // 3, eight calls feed frames 0, 1, 2, 0, 1, 2, 0, 1.
    if (index_ == frames_) return false;
    *rgb = cycleFrames_[index_ % cycle_];
    ++index_;
    return true;
  }

 private:
  // Has to stay declared before cycleFrames_: members are initialised in declaration order, and
  // the vector takes its size from this one.
  int cycle_;
  std::vector<std::vector<uint8_t>> cycleFrames_;
};

// The median time per frame without keeping every frame's: counts per
// 0.1 us, the resolution the times are written at, so memory grows with the
// spread of the times, not with the number of frames.
class MedianMicros {
 public:
  void Add(double us) {
    // Rounds to the nearest tenth: 12.34 us is counted under key 123.
    ++counts_[std::llround(us * 10.0)];
    ++total_;
  }
  int64_t Count() const { return total_; }
  // The value at rank total / 2 of the sorted times.
  double Median() const {
    // Walks the counts in time order and takes off each group until the rank falls inside one. For
    // 1.0, 1.0, 2.0 and 3.0 the rank is 2; the group at 1.0 holds two and leaves rank 0, which
    // lies in the group at 2.0. An even count thus gives the upper of the two middle values.
    int64_t rank = total_ / 2;
    for (const auto& [tenths, count] : counts_) {
      if (rank < count) return tenths / 10.0;
      rank -= count;
    }
    // Reached only when nothing was added, since otherwise the rank is below the total.
    return 0.0;
  }

 private:
  // Median depends on the keys coming in ascending order, so an unordered map would not do here.
  std::map<long long, int64_t> counts_;
  int64_t total_ = 0;
};

class ReaderSource : public FrameSource {
 public:
  bool Open(const std::string& path, std::string* error) { return reader_.Open(path, error); }
  bool Next(std::vector<uint8_t>* rgb, std::string* error) override {
    int width = 0;
    int height = 0;
    switch (reader_.Next(rgb, &width, &height, error)) {
      case ReadStatus::End:
        return false;
      case ReadStatus::Error:
        // main takes an empty error string for the normal end, so a failure that came without a
        // text is given one.
        if (error->empty()) *error = reader_.CurrentName() + ": cannot be read";
        return false;
      case ReadStatus::Frame:
        break;
    }
    // Pictures are not scaled. The first one of another size stops the run with an error, and then
    // no output is committed, not even for the frames before it.
    if (width != kWidth || height != kHeight) {
      *error = reader_.CurrentName() + ": frame is " + std::to_string(width) + "x" +
               std::to_string(height) + ", the tracker needs " + std::to_string(kWidth) + "x" +
               std::to_string(kHeight);
      return false;
    }
    return true;
  }

 private:
  FrameReader reader_;
};

}  // namespace

int main(int argc, char** argv) {
  QuietVideoLibraryLog();
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches none of the branches below and ends up
    // in the "unknown or incomplete" message.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--input" && hasValue) {
      options.input = argv[++i];
    } else if (arg == "--demo" && hasValue) {
      if (!WholeNumberValue(argv[++i], 0, 100000000, &options.demoFrames)) {
        return Fail(std::string("--demo needs a frame count, not '") + argv[i] + "'");
      }
    } else if (arg == "--demo-cycle" && hasValue) {
      if (!WholeNumberValue(argv[++i], 1, kMaxDemoCycle, &options.demoCycle)) {
        return Fail(std::string("--demo-cycle needs a frame count from 1 to " +
                                std::to_string(kMaxDemoCycle) + ", not '") +
                    argv[i] + "'");
      }
    } else if (arg == "--threshold" && hasValue) {
      if (!WholeNumberValue(argv[++i], 0, 255, &options.threshold)) {
        return Fail(std::string("--threshold needs a number from 0 to 255, not '") + argv[i] + "'");
      }
    } else if (arg == "--model" && hasValue) {
      options.model = argv[++i];
    } else if (arg == "--output" && hasValue) {
      options.output = argv[++i];
    } else if (arg == "--camera" && hasValue) {
      options.camera = argv[++i];
    } else if (arg == "--robust") {
      options.robust = true;
    } else {
      std::fputs(kUsage, stderr);
      return Fail("unknown or incomplete option '" + arg + "'");
    }
  }
  // Refuses both wrong cases at once: with neither option given both sides are true, with both
  // given both are false.
  if ((options.demoFrames < 0) == options.input.empty()) {
    std::fputs(kUsage, stderr);
    return Fail("give either --input PATH or --demo N");
  }
  // A value above 0 means the option was given, since 1 is the smallest cycle the parser accepts.
  if (options.demoCycle > 0 && options.demoFrames < 0) {
    std::fputs(kUsage, stderr);
    return Fail("--demo-cycle goes with --demo N");
  }

  if (options.model.empty()) {
    options.model = FindDataFile(kDefaultModelName);
    if (options.model.empty()) {
      return Fail(std::string(kDefaultModelName) + ": no line model found (looked in " +
                  DescribeDataPlaces("the working folder") + "); give one with --model FILE");
    }
  }
  TrackerInit(kWidth, kHeight, options.model.c_str());
  // TrackerInit's outcome is read from the tracker's state: the detector must be ready and at
  // least one model line loaded.
  if (!SegmentDetectorReady() || trackerState.modelLineCount == 0) {
    return Fail(options.model +
                ": cannot read the line model (missing file, or not a count followed by that "
                "many records of four numbers, at most 500)");
  }

  // The camera file is read and checked without --robust too, so a bad one stops an exact run as
  // well.
  if (!options.camera.empty()) {
    CameraIntrinsics camera;
    PictureLens lens;
    std::string error;
    if (!ReadCameraFile(options.camera, &camera, &error)) return Fail(error);
    if (!LensFromCameraFile(camera, kWidth, kHeight, &lens, &error)) {
      return Fail(options.camera + ": " + error);
    }
    SetRobustLens(&lens);
  }
  SetTrackingMode(options.robust ? TrackingMode::kRobust : TrackingMode::kExact);

  std::unique_ptr<FrameSource> source;
  // The cycling case is tested first because the plain demo condition below is true for it too.
  if (options.demoFrames >= 0 && options.demoCycle > 0) {
    // The synthetic scene is drawn from the very lines the detector loaded, so a source can be
    // made only after TrackerInit has succeeded.
    source = std::make_unique<CyclingDemoSource>(options.demoFrames, options.demoCycle,
                                                 segmentDetector.detectorModelLines);
  } else if (options.demoFrames >= 0) {
    source = std::make_unique<DemoSource>(options.demoFrames, segmentDetector.detectorModelLines);
  } else {
    auto reader = std::make_unique<ReaderSource>();
    std::string error;
    if (!reader->Open(options.input, &error)) return Fail(error);
    source = std::move(reader);
  }

  // The lines go to a temporary file as they come and reach their place only
  // when the run has succeeded: a failure part way writes nothing that could
  // pass for a result, and a long run does not hold them in memory.
  WholeFileStream output(options.output);
  // One string serves the output and the source alike. It must still be empty when the frame loop
  // ends, since that is the test for a clean finish.
  std::string error;
  if (!output.Open(&error)) return Fail(error);
  std::string line;
  std::vector<uint8_t> frame;
  std::vector<uint8_t> processed(kWidth * kHeight * 3);
  MedianMicros micros;
  int accepted = 0;
  const int flags[3] = {1, 0, 0};
  const float value1 = static_cast<float>(options.threshold);
  for (int index = 0; source->Next(&frame, &error); ++index) {
    FrameRecord record{};
    // Read before the call, so it shows what the previous frame left behind, while the "segments"
    // field is written from the count after this frame.
    record.detect = trackerState.segmentCount < kLockedLines;
    // The clock runs around the tracker call alone: rendering or decoding the picture and writing
    // the line are not in the figure.
    const auto start = std::chrono::steady_clock::now();
    ProcessLeftFrame(kWidth, kHeight, frame.data(), flags, value1, processed.data());
    record.us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    record.lock = CurrentLockStatus();
    record.robust = options.robust;
    accepted += record.lock.accepted;
    micros.Add(record.us);
    line.clear();
    AppendFrame(&line, index, record);
    if (!output.Append(line, &error)) return Fail(error);
  }
  // Next returns false both at the end and on an error. Leaving here on an error skips Commit, so
  // a partial run does not reach its place.
  if (!error.empty()) return Fail(error);
  if (!output.Commit(&error)) return Fail(error);

  const int frames = static_cast<int>(micros.Count());
  const double median = micros.Median();
  // The summary goes to stderr so that standard output holds nothing but JSON Lines. 270 accepted
  // of 300 frames print as 90.0%; a run of no frames prints 0.0 instead of dividing by zero.
  std::fprintf(
      stderr,
      "vistaro-track: %s tracking, %d frames, %d accepted, lock rate %.1f%%, median %.1f us "
      "per frame\n",
      options.robust ? "robust" : "exact", frames, accepted,
      frames > 0 ? 100.0 * accepted / frames : 0.0, median);
  TrackerShutdown();
  return 0;
}
