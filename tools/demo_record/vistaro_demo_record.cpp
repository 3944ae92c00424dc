// vistaro-demo-record: records the stereo demo rig without a window, as the
// program records it: both demo cameras through capture objects connected
// and grabbed as the program's channels do (capture/channel_step.h), the
// counter advanced every 20 ms on a thread of its own by the counter's rule,
// and, pass after pass as the frame loop does, a grab from the left camera,
// then from the right, then one frame appended to each recording with the
// AVI writer.
// The recordings therefore hold one frame per pass each: a camera faster
// than the loop loses the frames in between, a pass whose grab timed out
// appends the side's previous picture again.
//
//   vistaro-demo-record --output DIR [--seconds S] [--codec mjpeg|ffv1]
//       [--rate-left FPS] [--rate-right FPS] [--offset-left MS]
//       [--offset-right MS] [--drop P] [--drop-seed N] [--model FILE]
//
// Writes DIR/left.avi, DIR/right.avi (320 x 240, 15 fps as the program
// writes them) and DIR/truth.csv: per recorded frame its side, its index in
// that side's file, the counter number on the screen, the exposure time in
// ms after the rig's start, the camera's frame index and the loop pass.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/data_files.h"
#include "base/number_option.h"
#include "capture/capture.h"
#include "capture/channel_step.h"
#include "capture/demo_rig_options.h"
#include "capture/synthetic_capture.h"
#include "counter/counter_number.h"
#include "media/image_file.h"

namespace {

struct Options {
  std::string output;
  double seconds = 5;
  std::string codec = "MJPEG";
  std::string model;  // empty: the default model, looked up
  DemoRigSettings rig;
};

const char kUsage[] =
    "usage: vistaro-demo-record --output DIR [--seconds S] [--codec mjpeg|ffv1]\n"
    "  [--rate-left FPS] [--rate-right FPS] [--offset-left MS] [--offset-right MS]\n"
    "  [--drop P] [--drop-seed N] [--model FILE]\n"
    "  Records the stereo demo rig (the pattern and the counter's screen, seen by\n"
    "  two synthetic cameras on clocks of their own) for S seconds (default 5)\n"
    "  into DIR/left.avi and DIR/right.avi, one frame per side per loop pass as\n"
    "  the program records, and the truth in DIR/truth.csv: per recorded frame its\n"
    "  side, index, the counter number on the screen, the exposure in ms, the\n"
    "  camera's frame number and the pass. Rates in frames per second (default\n"
    "  30), offsets in ms (default 0), P the chance that a camera loses a frame.\n"
    "  The model is modelo.mdl (the working folder's, else the installed one)\n"
    "  unless --model FILE names one.\n";

int Usage(const char* problem) {
  std::fprintf(stderr, "vistaro-demo-record: %s\n%s", problem, kUsage);
  return 2;
}

// Returns 0 when the options are good, else the exit status.
int ParseOptions(int argc, char** argv, Options* options) {
  double seed = options->rig.dropSeed;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    }
    if (i + 1 >= argc) return Usage(("missing value after " + name).c_str());
    const char* value = argv[++i];
    RigNumber number = RigOption("--", name, &options->rig, &seed);
    if (name == "--seconds") number = {&options->seconds, 0.1, 3600};
    if (number.value) {
      if (!NumberValue(value, number.low, number.high, number.value)) {
        return Usage((name + " needs a number from " + std::to_string(number.low) + " to " +
                      std::to_string(number.high))
                         .c_str());
      }
      continue;
    }
    if (name == "--output") {
      options->output = value;
    } else if (name == "--model") {
      options->model = value;
    } else if (name == "--codec") {
      const std::string codec = value;
      if (codec == "mjpeg") {
        options->codec = "MJPEG";
      } else if (codec == "ffv1") {
        options->codec = "FFV1";
      } else {
        return Usage("--codec is mjpeg or ffv1");
      }
    } else {
      return Usage(("unknown option " + name).c_str());
    }
  }
  if (!FinishRigOptions(seed, &options->rig)) return Usage("--drop-seed needs a whole number");
  if (options->output.empty()) return Usage("--output DIR is required");
  return 0;
}

// What a camera has to tell the user, as the program says it.
void SayNotices(CaptureObject* device) {
  for (const std::string& notice : CaptureTakeNotices(device))
    std::fprintf(stderr, "%s\n", notice.c_str());
}

// One side of the rig: its capture object, its picture and its recording.
struct Side {
  const char* name = "";
  RigSide rigSide = RigSide::kLeft;
  CaptureObject* device = nullptr;
  std::vector<uint8_t> frame;
  int width = 0, height = 0;
  ImageFile* file = nullptr;
  std::string path;
  DemoFrameTruth truth;  // what `frame` shows
  long long recorded = 0;
};

// Connects as the program's channels do: the device, live, its last
// 320 x 240 format.
bool Connect(Side& side, int index) {
  side.device = CaptureCreate();
  int format = 0;
  const bool connected =
      side.device && ConnectLive(side.device, index, &format) == ConnectResult::kConnected;
  SayNotices(side.device);
  if (!connected) {
    std::fprintf(stderr, "vistaro-demo-record: cannot connect the %s camera\n", side.name);
    return false;
  }
  CaptureImageSize(side.device, &side.width, &side.height);
  side.frame.assign(static_cast<size_t>(side.width) * side.height * 3, 0);
  return side.width > 0 && side.height > 0;
}

bool StartRecording(Side& side, const Options& options) {
  side.path = options.output + "/" + side.name + ".avi";
  int error = kImageErrNone;
  side.file = ImageFileNew(side.path.c_str(), "AVI", &error);
  if (side.file) {
    ImageFileSetCompression(side.file, options.codec.c_str());
    error = ImageFileWriteInfo(side.file, side.width, side.height, kImageColorRgb, kImageDataByte);
    if (error != kImageErrNone) side.file = nullptr;  // closed by the failure
  }
  if (!side.file) {
    std::fprintf(stderr, "vistaro-demo-record: %s: cannot start the recording (error %d)\n",
                 side.path.c_str(), error);
    return false;
  }
  return true;
}

// The frame loop's grab: a failed one leaves the previous picture.
void Grab(Side& side, const DemoRigState& rig) {
  bool quiet = false;
  if (GrabPass(side.device, side.frame.data(), false, &quiet) == 1) {
    side.truth = LastDeliveredDemoFrame(rig, side.rigSide);
  }
  SayNotices(side.device);
}

bool Append(Side& side, long long pass, std::FILE* truth) {
  const int result = ImageFileWriteData(side.file, side.frame.data());
  if (result != kImageErrNone) {
    std::fprintf(stderr, "vistaro-demo-record: %s: writing a frame failed (%s)\n",
                 side.path.c_str(), ImageFileErrorText(side.file));
    return false;
  }
  std::fprintf(truth, "%s,%lld,%d,%.3f,%lld,%lld\n", side.name, side.recorded, side.truth.number,
               side.truth.exposureMs, side.truth.frame, pass);
  ++side.recorded;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int status = ParseOptions(argc, argv, &options)) return status < 0 ? 0 : status;

  if (options.model.empty()) {
    options.model = FindDataFile(kDefaultModelName);
    if (options.model.empty()) {
      std::fprintf(stderr,
                   "vistaro-demo-record: %s: no line model found (looked in %s); give one with "
                   "--model FILE\n",
                   kDefaultModelName, DescribeDataPlaces("the working folder").c_str());
      return 2;
    }
  }
  RegisterAviFormat();
  // The counter's next number, as the counter window keeps it.
  std::atomic<int> counterValue{0};
  DemoRigCaptures rig = MakeDemoRigCaptures(options.model, options.rig, counterValue);
  if (!rig.left || !rig.right) {
    std::fprintf(stderr, "vistaro-demo-record: %s: cannot read the line model\n",
                 options.model.c_str());
    return 2;
  }
  RegisterCaptureDriver(std::move(rig.left));
  RegisterCaptureDriver(std::move(rig.right));

  // The counter's thread: the number advanced every 20 ms, as the counter
  // window's timer advances it.
  std::atomic<bool> counting{true};
  std::thread counter([&counting, &counterValue] {
    auto next = std::chrono::steady_clock::now();
    while (counting) {
      next += std::chrono::milliseconds(kCounterPeriodMs);
      std::this_thread::sleep_until(next);
      counterValue.store(NextCounterNumber(counterValue.load()));
    }
  });

  Side sides[2];
  sides[0].name = "left";
  sides[1].name = "right";
  sides[1].rigSide = RigSide::kRight;
  const std::string truthPath = options.output + "/truth.csv";
  std::FILE* truth = nullptr;
  bool ok = Connect(sides[0], 0) && Connect(sides[1], 1);
  if (ok) {
    // Recording starts once both pictures are there, as a user starts it
    // after connecting.
    Grab(sides[0], *rig.state);
    Grab(sides[1], *rig.state);
    ok = StartRecording(sides[0], options) && StartRecording(sides[1], options);
  }
  if (ok) {
    truth = std::fopen(truthPath.c_str(), "w");
    if (!truth) {
      std::fprintf(stderr, "vistaro-demo-record: %s: cannot write\n", truthPath.c_str());
      ok = false;
    } else {
      std::fprintf(truth, "side,index,number,exposure_ms,camera_frame,pass\n");
    }
  }
  if (ok) {
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(static_cast<long long>(options.seconds * 1e6));
    for (long long pass = 0; ok && std::chrono::steady_clock::now() < end; ++pass) {
      Grab(sides[0], *rig.state);
      Grab(sides[1], *rig.state);
      ok = Append(sides[0], pass, truth) && Append(sides[1], pass, truth);
    }
  }

  counting = false;
  counter.join();
  for (Side& side : sides) {
    if (side.file) {
      std::string reason;
      if (ImageFileCloseResult(side.file, &reason) != kImageErrNone) {
        std::fprintf(stderr, "vistaro-demo-record: %s: could not be finished (%s)\n",
                     side.path.c_str(), reason.c_str());
        ok = false;
      }
    }
    CaptureDestroy(side.device);
  }
  if (truth && std::fclose(truth) != 0) ok = false;
  ClearCaptureDrivers();
  if (!ok) return 1;
  std::fprintf(stderr, "vistaro-demo-record: %lld frames per side in %s and %s, truth in %s\n",
               sides[0].recorded, sides[0].path.c_str(), sides[1].path.c_str(), truthPath.c_str());
  return 0;
}
