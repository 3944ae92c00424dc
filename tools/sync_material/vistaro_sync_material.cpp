// vistaro-sync-material: renders a left/right pair of recordings of a monitor
// showing the Counter dialog, with the exact truth of every frame.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/median.h"
#include "base/number_option.h"
#include "media/image_file.h"
#include "synthetic/sync_material.h"

namespace {

// Turns the command line into one set-up for a pair of cameras, the screen and the room, has the
// pair rendered in a single call and prints a short account of the truth it gets back. A preset is
// applied first and the other options then change it in the order given, so the last of several
// equal options wins. Settings of a camera come from a table of names, ranges and setters that
// serves both sides or one. The output folder, the dialog's fit and the digit pictures are checked
// before rendering starts.
const char kUsage[] =
    "usage: vistaro-sync-material --output DIR [--preset NAME] [options]\n"
    "  Renders two webcams filming the Counter dialog on a monitor in a room and\n"
    "  writes DIR/left.avi, DIR/right.avi, DIR/truth.csv (per recorded frame:\n"
    "  side,index,camera_frame,start_ms,end_ms,numbers,shares,in_view,repeated,\n"
    "  strip_px; times in counter ms, numbers and shares joined by '|'),\n"
    "  DIR/drops.csv (side,camera_frame) and DIR/pair.json (the set-up), the last\n"
    "  only when everything else is written. DIR must exist.\n"
    "  --preset NAME      issue-frontal, issue-angled or issue-dim: the three\n"
    "                     recordings of the issue; options given change them\n"
    "  --seconds S        counter time rendered (default 10)\n"
    "  --digits DIR       the digit pictures 0.jpg .. 9.jpg (default: our digit art)\n"
    "  Per camera, for both or, with the prefix --left- or --right-, one:\n"
    "  --strip-width PX   place the camera so the digit strip is about PX wide\n"
    "  --distance M, --yaw DEG, --pitch DEG, --roll DEG, --aim-x M, --aim-y M\n"
    "  --fps F (1..120), --ppm P, --start-ms MS, --exposure MS (2..30),\n"
    "  --readout MS (rolling shutter), --gain G, --response linear|srgb|s-curve,\n"
    "  --blur PX, --noise N (read noise, 8-bit), --shot-noise N, --quality Q\n"
    "  (1..100 Motion JPEG, 0 lossless FFV1), --drop P, --repeat P, --seed N,\n"
    "  --focal PX, --k1 K, --k2 K, --width W, --height H, --supersampling N,\n"
    "  --file-fps N (the file's nominal rate, default 15),\n"
    "  --pan DEG/S, --bump-at MS, --bump-hold MS, --bump-deg DEG\n"
    "  The screen and room: --brightness B, --room-light L, --gradient G,\n"
    "  --dark (theme), --no-clutter, --no-furniture, --canvas WxH, --frame-px N,\n"
    "  --title-px N, --first-number N, --desktop-seed N (where the other windows go)\n"
    "  The real room's counter (off by default): --jitter MS, --refresh-hz HZ,\n"
    "  --refresh-phase MS, --lcd-ms MS, --timing-seed N\n";

// Returns the exit status 2, which lets main and its helper for bad values report an error and
// leave in one statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-sync-material: %s\n", message.c_str());
  return 2;
}

// One numeric camera setting. The name is what remains of the option without its dashes and its
// side prefix, and main gives low and high to NumberValue before set is called, so a setter can
// cast its value without checking it again.
struct CameraOption {
  const char* name;
  double low, high;
  std::function<void(SyncCameraSetup*, double)> set;
};

const std::vector<CameraOption>& CameraOptions() {
  // Built at the first call and kept until the program ends, which is why main may hold a pointer
  // to an entry. A new line here is enough for the plain option and its --left- and --right-
  // forms; a setting that takes only whole numbers also needs its name in IsWhole.
  static const std::vector<CameraOption> options = {
      {"strip-width", 8, 4000, [](SyncCameraSetup* c, double v) { c->path.view.stripWidthPx = v; }},
      {"distance", 0.05, 20,
       [](SyncCameraSetup* c, double v) {
         // The strip's width has to be cleared, because it is another way of placing the camera
         // and may come from the preset. Of --distance and --strip-width the later one on the
         // command line decides.
         c->path.view.distanceM = v, c->path.view.stripWidthPx = 0;
       }},
      {"yaw", -80, 80, [](SyncCameraSetup* c, double v) { c->path.view.yawDeg = v; }},
      {"pitch", -80, 80, [](SyncCameraSetup* c, double v) { c->path.view.pitchDeg = v; }},
      {"roll", -180, 180, [](SyncCameraSetup* c, double v) { c->path.view.rollDeg = v; }},
      {"aim-x", -2, 2, [](SyncCameraSetup* c, double v) { c->path.view.aimX = v; }},
      {"aim-y", -2, 2, [](SyncCameraSetup* c, double v) { c->path.view.aimY = v; }},
      {"fps", 1, 120, [](SyncCameraSetup* c, double v) { c->clock.fps = v; }},
      {"ppm", -20000, 20000, [](SyncCameraSetup* c, double v) { c->clock.ppm = v; }},
      {"start-ms", -1e6, 1e6, [](SyncCameraSetup* c, double v) { c->clock.startMs = v; }},
      {"exposure", 2, 30, [](SyncCameraSetup* c, double v) { c->exposureMs = v; }},
      {"readout", 0, 100, [](SyncCameraSetup* c, double v) { c->readoutMs = v; }},
      {"gain", 0.01, 100, [](SyncCameraSetup* c, double v) { c->gain = v; }},
      {"blur", 0, 10, [](SyncCameraSetup* c, double v) { c->blurPx = v; }},
      {"noise", 0, 100, [](SyncCameraSetup* c, double v) { c->readNoise = v; }},
      {"shot-noise", 0, 10, [](SyncCameraSetup* c, double v) { c->shotNoise = v; }},
      {"quality", 0, 100,
       [](SyncCameraSetup* c, double v) { c->jpegQuality = static_cast<int>(v); }},
      {"drop", 0, 0.9, [](SyncCameraSetup* c, double v) { c->dropProbability = v; }},
      {"repeat", 0, 0.9, [](SyncCameraSetup* c, double v) { c->repeatProbability = v; }},
      {"seed", 0, 4294967295.0,
       [](SyncCameraSetup* c, double v) { c->seed = static_cast<uint32_t>(v); }},
      {"focal", 10, 10000, [](SyncCameraSetup* c, double v) { c->focalPx = v; }},
      {"k1", -1, 1, [](SyncCameraSetup* c, double v) { c->k1 = v; }},
      {"k2", -1, 1, [](SyncCameraSetup* c, double v) { c->k2 = v; }},
      {"width", 16, 4096, [](SyncCameraSetup* c, double v) { c->width = static_cast<int>(v); }},
      {"height", 16, 4096, [](SyncCameraSetup* c, double v) { c->height = static_cast<int>(v); }},
      {"file-fps", 1, 1000, [](SyncCameraSetup* c, double v) { c->fileFps = static_cast<int>(v); }},
      {"supersampling", 1, 8,
       [](SyncCameraSetup* c, double v) { c->supersampling = static_cast<int>(v); }},
      {"pan", -90, 90, [](SyncCameraSetup* c, double v) { c->path.panDegPerSecond = v; }},
      {"bump-at", 0, 1e7, [](SyncCameraSetup* c, double v) { c->path.bumpAtMs = v; }},
      {"bump-hold", 0, 1e7, [](SyncCameraSetup* c, double v) { c->path.bumpHoldMs = v; }},
      {"bump-deg", -90, 90, [](SyncCameraSetup* c, double v) { c->path.bumpDeg = v; }},
  };
  return options;
}

// Only the listed names are restricted; for others the answer is true, so "fps" may be 29.97 while
// "width" 320.5 is refused. The value must already have passed its range check, since casting a
// double that does not fit into the integer type is undefined.
bool IsWhole(const std::string& name, double value) {
  static const char* const whole[] = {"quality", "seed",          "width",
                                      "height",  "supersampling", "file-fps"};
  for (const char* w : whole) {
    if (name == w && value != static_cast<long long>(value)) return false;
  }
  return true;
}

// Stops at the first picture that is missing, of the wrong size or unreadable. The pictures read
// before it stay in the array, so after a failure the caller must not use its contents.
bool ReadDigits(const std::string& folder, DigitPictures* pictures, std::string* error) {
  for (int d = 0; d < 10; ++d) {
    const std::string path = folder + "/" + std::to_string(d) + ".jpg";
    int code = 0;
    // The file is closed by the pointer's deleter, so the early returns below need no clean-up of
    // their own.
    std::unique_ptr<ImageFile, void (*)(ImageFile*)> file(ImageFileOpen(path.c_str(), &code),
                                                          ImageFileClose);
    if (!file) {
      *error = path + ": cannot be read (image error " + std::to_string(code) + ")";
      return false;
    }
    int width = 0, height = 0, mode = 0, type = 0;
    code = ImageFileReadInfo(file.get(), 0, &width, &height, &mode, &type);
    // The size is judged only if the header could be read; otherwise width and height say nothing
    // and the read error is reported further down. The size in the message is written out and has
    // to follow the constants.
    if (code == kImageErrNone && (width != kDigitWidth || height != kDigitHeight)) {
      *error = path + ": a digit picture must be 172x256, not " + std::to_string(width) + "x" +
               std::to_string(height);
      return false;
    }
    (*pictures)[d].resize(kDigitBytes);
    // Skipped when reading the header failed, so that code keeps that first error. The check after
    // it thus reports a failure of either step.
    if (code == kImageErrNone)
      code = ImageFileReadData(file.get(), (*pictures)[d].data(), 0, kImageColorRgb);
    if (code != kImageErrNone) {
      *error = path + ": cannot be read (image error " + std::to_string(code) + ")";
      return false;
    }
  }
  return true;
}

void Summarise(const char* name, const RecordingTruth& truth) {
  int inView = 0, blended = 0, repeated = 0;
  std::vector<double> widths;
  for (const FrameTruth& f : truth.frames) {
    inView += f.inView;
    repeated += f.repeated;
    // A frame that saw more than one number was exposed while the counter moved on; these are the
    // ones printed as "across a tick".
    blended += f.seen.count > 1;
    // Frames without the whole counter are left out, so a camera that was bumped away does not
    // distort the median width of the strip.
    if (f.inView) widths.push_back(f.stripWidthPx);
  }
  std::fprintf(stderr,
               "  %-5s %zu frames (%d in view, %d across a tick, %d repeated), %zu dropped, "
               "period %.6f ms, strip %.1f px (median in view)\n",
               name, truth.frames.size(), inView, blended, repeated, truth.dropped.size(),
               truth.periodMs, Median(widths));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  SyncPairSetup pair;
  // The two sides get different seeds from the start, so that without any seed option their random
  // effects are not the same.
  pair.left.seed = 1;
  pair.right.seed = 2;
  std::string folder, digits, preset;
  // The preset first, whatever its place: the other options change it.
  for (size_t i = 0; i < args.size(); ++i) {
    // The search does not stop at the first match, so the last of several presets is used. It is
    // applied once, before any other option.
    if (args[i] == "--preset" && i + 1 < args.size()) preset = args[i + 1];
  }
  if (!preset.empty() && !SyncPairPreset(preset, &pair)) {
    std::fputs(kUsage, stderr);
    std::string names;
    for (const char* name : kSyncPairPresets)
      names += (names.empty() ? "" : ", ") + std::string(name);
    return Fail("unknown preset '" + preset + "' (" + names + ")");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    const char* value = hasValue ? args[i + 1].c_str() : "";
    const std::string given = value;
    // Shows the usage and returns the exit status. The lambda refers to arg and given of the
    // current pass, so one call serves all options in the chain.
    auto bad = [&]() {
      std::fputs(kUsage, stderr);
      return Fail("bad value '" + given + "' for " + arg);
    };
    double number = 0;
    // Options without a value are dealt with first and skip the rest of the pass. Those below need
    // one, so a flag added after the check for a value would be refused at the end of the command
    // line.
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--dark") {
      pair.desktop.dialog.dark = true;
      continue;
    } else if (arg == "--no-clutter") {
      pair.desktop.clutter = false;
      continue;
    } else if (arg == "--no-furniture") {
      pair.room.furniture = false;
      continue;
    }
    if (arg.rfind("--", 0) != 0 || !hasValue) {
      std::fputs(kUsage, stderr);
      return Fail("unknown or incomplete option '" + arg + "'");
    }
    // Steps over the value, so the next pass starts at the following option. arg is a reference to
    // the earlier element and still names the option.
    ++i;
    if (arg == "--output") {
      folder = value;
    } else if (arg == "--preset") {
      // applied above
    } else if (arg == "--digits") {
      digits = value;
    } else if (arg == "--seconds") {
      if (!NumberValue(value, 0.05, 36000, &pair.seconds)) return bad();
    } else if (arg == "--brightness") {
      if (!NumberValue(value, 0.01, 10, &pair.desktop.brightness)) return bad();
    } else if (arg == "--room-light") {
      if (!NumberValue(value, 0, 10, &pair.room.roomLight)) return bad();
    } else if (arg == "--gradient") {
      if (!NumberValue(value, 0, 0.95, &pair.room.screenGradient)) return bad();
    } else if (arg == "--jitter") {
      if (!NumberValue(value, 0, 9, &pair.timing.jitterMs)) return bad();
    } else if (arg == "--refresh-hz") {
      if (!NumberValue(value, 0, 1000, &pair.timing.refreshHz)) return bad();
    } else if (arg == "--refresh-phase") {
      if (!NumberValue(value, 0, 1000, &pair.timing.refreshPhaseMs)) return bad();
    } else if (arg == "--lcd-ms") {
      if (!NumberValue(value, 0, 30, &pair.timing.lcdMs)) return bad();
    } else if (arg == "--timing-seed") {
      // The range is tested first, and the cast is reached only if the number lies in it. 7.5
      // becomes 7 in the cast, differs from the original and is refused.
      if (!NumberValue(value, 0, 4294967295.0, &number) || number != static_cast<long long>(number))
        return bad();
      pair.timing.seed = static_cast<uint32_t>(number);
    } else if (arg == "--desktop-seed") {
      if (!NumberValue(value, 0, 4294967295.0, &number) || number != static_cast<long long>(number))
        return bad();
      pair.desktop.seed = static_cast<uint32_t>(number);
    } else if (arg == "--first-number") {
      if (!NumberValue(value, 0, kCounterLimit, &number) || number != static_cast<int>(number))
        return bad();
      pair.timing.firstNumber = static_cast<int>(number);
    } else if (arg == "--frame-px" || arg == "--title-px") {
      // The two options share their parsing but not their range: 1 to 4 pixels for the frame and 0
      // to 80 for the title. The conditional expression further down stands on the left of the
      // assignment and selects the field to write.
      const bool frame = arg == "--frame-px";
      if (!NumberValue(value, frame ? 1 : 0, frame ? 4 : 80, &number) ||
          number != static_cast<int>(number))
        return bad();
      (frame ? pair.desktop.dialog.frameWidth : pair.desktop.dialog.titleHeight) =
          static_cast<int>(number);
    } else if (arg == "--canvas") {
      int w = 0, h = 0;
      char tail = 0;
      // The extra %c detects text after the size. "900x400" fills two fields and passes,
      // "900x400px" fills three and "900" only one, and both are refused. The lower limits are the
      // normal canvas, so the option can enlarge it but not shrink it.
      if (std::sscanf(value, "%dx%d%c", &w, &h, &tail) != 2 || w < kCounterCanvasWidth ||
          h < kCounterCanvasHeight || w > 1800 || h > 900)
        return bad();
      pair.desktop.dialog.canvasWidth = w;
      pair.desktop.dialog.canvasHeight = h;
    } else {
      // A camera option, for both sides or one.
      std::string name = arg.substr(2);
      std::vector<SyncCameraSetup*> sides = {&pair.left, &pair.right};
      // Takes the side off the name, so "--left-fps" becomes "fps" and is looked up like "--fps",
      // but is applied to the left camera alone.
      if (name.rfind("left-", 0) == 0) {
        sides = {&pair.left};
        name = name.substr(5);
      } else if (name.rfind("right-", 0) == 0) {
        sides = {&pair.right};
        name = name.substr(6);
      }
      // The response is given as a word, not a number, so it is handled before the table of
      // numeric settings and skips it.
      if (name == "response") {
        ResponseCurve curve;
        if (std::string(value) == "linear") {
          curve = ResponseCurve::kLinear;
        } else if (std::string(value) == "srgb") {
          curve = ResponseCurve::kSrgb;
        } else if (std::string(value) == "s-curve") {
          curve = ResponseCurve::kSCurve;
        } else {
          return bad();
        }
        for (SyncCameraSetup* c : sides)
          c->response = curve;
        continue;
      }
      const CameraOption* option = nullptr;
      for (const CameraOption& o : CameraOptions()) {
        if (name == o.name) option = &o;
      }
      if (!option) {
        std::fputs(kUsage, stderr);
        return Fail("unknown option '" + arg + "'");
      }
      // The order matters: IsWhole casts the number, which is defined only after NumberValue has
      // accepted it within the option's range.
      if (!NumberValue(value, option->low, option->high, &number) || !IsWhole(name, number))
        return bad();
      for (SyncCameraSetup* c : sides) {
        option->set(c, number);
        // One seed for both: the right side's noise is still its own.
        if (name == "seed" && sides.size() == 2 && c == &pair.right) c->seed += 1;
      }
    }
  }
  if (folder.empty()) {
    std::fputs(kUsage, stderr);
    return Fail("no output folder: give --output DIR");
  }
  struct stat info {};
  // The folder is checked before the render, which can take long, so a mistyped path shows up at
  // once.
  if (stat(folder.c_str(), &info) != 0) return Fail(folder + ": " + std::strerror(errno));
  if (!S_ISDIR(info.st_mode)) return Fail(folder + ": not a folder");
  // Tested after all options are read, because the preset, --canvas and --frame-px each have a
  // part in the result and may come in any order.
  const CounterDialogSetup& dialog = pair.desktop.dialog;
  if (dialog.x + dialog.canvasWidth + dialog.frameWidth > pair.desktop.width ||
      dialog.y + dialog.canvasHeight + dialog.frameWidth > pair.desktop.height)
    return Fail("the enlarged dialog does not fit the screen");
  if (!digits.empty()) {
    // The set-up shares ownership of the pictures, so they stay alive for the render after this
    // block ends. They are attached only when all ten were read; before that the built-in digits
    // remain in place.
    auto pictures = std::make_shared<DigitPictures>();
    std::string error;
    if (!ReadDigits(digits, pictures.get(), &error)) return Fail(error);
    pair.desktop.digits = pictures;
    pair.digitsSource = digits + "/0.jpg .. 9.jpg";
  }

  // Only the call that writes the pair is timed, so reading the digit pictures does not count
  // towards the frames per second printed at the end.
  const auto began = std::chrono::steady_clock::now();
  SyncPairTruth truth;
  std::string error;
  if (!WriteSyncPair(pair, folder, &truth, &error)) return Fail(error);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const size_t frames = truth.left.frames.size() + truth.right.frames.size();
  std::fprintf(
      stderr, "vistaro-sync-material: wrote %s/{left,right}.avi, truth.csv, drops.csv, pair.json\n",
      folder.c_str());
  Summarise("left", truth.left);
  Summarise("right", truth.right);
  // The lower limit of 1e-9 s keeps the division defined if the clock shows no time passed.
  std::fprintf(stderr, "  %zu frames in %.2f s (%.1f frames/s)\n", frames, seconds,
               frames / std::max(seconds, 1e-9));
  return 0;
}
