// vistaro-track: runs the tracker over frames from the command line and
// writes one JSON object per frame (JSON Lines).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tracker/frame_pipeline.h"
#include "tracker/segment_detector.h"
#include "tracker/tracker_state.h"
#include "video/synthetic_camera.h"

namespace {

// Parses the command line, starts the tracker, then renders synthetic frames one by one, times the
// tracker on each and prints a JSON line for it. The tracker must be initialised before the scene
// is built, because the scene takes its lines from the loaded detector. Results go to standard
// output or to a temporary file renamed at the end, while errors and the closing summary go to
// standard error.
constexpr int kWidth = 320;
constexpr int kHeight = 240;

struct Options {
  int demoFrames = -1;
  int threshold = 25;
  std::string model = "modelo.mdl";
  std::string output;
};

void Usage(std::FILE* to) {
  std::fputs(
      "usage: vistaro-track --demo N [--threshold N] [--model FILE] [--output FILE]\n"
      "  Runs the line tracker over N frames of the built-in synthetic camera\n"
      "  (320x240, 30 frames per second along a smooth path around the pattern)\n"
      "  and writes one JSON object per frame: frame, segments, us.\n"
      "  --threshold N  edge threshold, 0..50 (default 25)\n"
      "  --model FILE   line model file (default modelo.mdl)\n"
      "  --output FILE  write the JSON Lines there instead of standard output\n",
      to);
}

// Accepts a decimal number only if nothing follows it and it lies in [low, high]: "12x" and ""
// both fail and leave *value unchanged. A number too big for long is clamped by strtol and still
// fails the limits used here.
bool ParseInt(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < low || v > high) return false;
  *value = static_cast<int>(v);
  return true;
}

// Returns the exit status 2, so main can report an error and leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-track: %s\n", message.c_str());
  return 2;
}

// unique_ptr calls this only for a non-null pointer. The result of fclose is dropped, so write
// errors must be looked for before closing.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A value option given last, without its value, matches no branch below and is reported by the
    // final else.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--demo" && hasValue) {
      if (!ParseInt(argv[++i], 0, 100000000, &options.demoFrames)) {
        return Fail(std::string("--demo needs a frame count, not '") + argv[i] + "'");
      }
    } else if (arg == "--threshold" && hasValue) {
      if (!ParseInt(argv[++i], 0, 255, &options.threshold)) {
        return Fail(std::string("--threshold needs a number from 0 to 255, not '") + argv[i] + "'");
      }
    } else if (arg == "--model" && hasValue) {
      options.model = argv[++i];
    } else if (arg == "--output" && hasValue) {
      options.output = argv[++i];
    } else {
      Usage(stderr);
      return Fail("unknown or incomplete option '" + arg + "'");
    }
  }
  // The default of -1 marks a missing --demo; --demo 0 passes and processes no frames.
  if (options.demoFrames < 0) {
    Usage(stderr);
    return Fail("no frames to process: give --demo N");
  }

  TrackerInit(kWidth, kHeight, options.model.c_str());
  if (!SegmentDetectorReady()) {
    return Fail(options.model +
                ": cannot read the line model (missing file, or not a count "
                "followed by that many records of four numbers)");
  }

  // Written to a temporary name and renamed at the end, so an interrupted run
  // leaves no file that looks complete.
  std::unique_ptr<std::FILE, FileCloser> file;
  std::string partial;
  std::FILE* out = stdout;
  if (!options.output.empty()) {
    partial = options.output + ".partial";
    file.reset(std::fopen(partial.c_str(), "w"));
    if (!file) return Fail(options.output + ": cannot write: " + std::strerror(errno));
    out = file.get();
  }

  SyntheticScene scene;
  scene.lines = segmentDetector.detectorModelLines;
  const CameraPath path;
  std::vector<uint8_t> frame(kWidth * kHeight * 3);
  std::vector<uint8_t> processed(frame.size());
  std::vector<double> micros;
  const int flags[3] = {1, 0, 0};
  const float value1 = static_cast<float>(options.threshold);
  for (int i = 0; i < options.demoFrames; ++i) {
    RenderSyntheticFrame(scene, CameraPathPose(path, i / 30.0), kWidth, kHeight, frame.data(), i);
    // The clock starts after rendering and stops before printing, so only ProcessLeftFrame is
    // measured.
    const auto start = std::chrono::steady_clock::now();
    ProcessLeftFrame(kWidth, kHeight, frame.data(), flags, value1, processed.data());
    const double us =
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
    micros.push_back(us);
    std::fprintf(out, "{\"frame\":%d,\"segments\":%d,\"us\":%.1f}\n", i, trackerState.segmentCount,
                 us);
  }

  // Null when writing to standard output. Otherwise the file is flushed and checked, then closed,
  // and only then renamed; a failed write skips the rename.
  if (file) {
    const bool written = std::fflush(file.get()) == 0 && !std::ferror(file.get());
    file.reset();
    if (!written || std::rename(partial.c_str(), options.output.c_str()) != 0) {
      std::remove(partial.c_str());
      return Fail(options.output + ": write failed: " + std::strerror(errno));
    }
  }
  std::sort(micros.begin(), micros.end());
  // For an even count this takes the upper middle value: of 4 times, the third smallest. Without
  // frames there is nothing to index, hence 0.0.
  const double median = micros.empty() ? 0.0 : micros[micros.size() / 2];
  std::fprintf(stderr, "vistaro-track: %d frames, median %.1f us per frame\n", options.demoFrames,
               median);
  TrackerShutdown();
  return 0;
}
