// vistaro-sync-quality: renders left/right pairs of the Counter dialog with
// their exact truth over a sweep of conditions, runs vistaro-sync on each
// and prints how its readings, clocks and pairs hold up against the truth.
// A measurement, not a test: it reports, it does not judge (the summary
// names the conditions that meet each goal).
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/number_option.h"
#include "base/whole_file.h"
#include "media/frame_reader.h"
#include "synthetic/sync_material.h"
#include "tools/sync/sync_run.h"
#include "tools/sync/sync_scoring.h"

namespace {

// Builds a list of named conditions from the chosen sweep, optionally narrows it by name, then
// takes them one at a time: render a pair into a folder, run the sync on it, score the result
// against the truth, print a row. Each condition is a complete set-up of its own, so the order of
// the list does not change what is rendered. A sync that fails on a pair is a result and gets a
// row, while a failure to render or score stops the sweep. The collected rows feed the summary
// and, when the whole sweep ran, the CSV file.
const char kUsage[] =
    "usage: vistaro-sync-quality [--sweep issue|axes|random|all] [--seconds S]\n"
    "                            [--base-width PX] [--count N] [--seed S] [--long]\n"
    "                            [--only NAME]... [--keep DIR] [--csv FILE]\n"
    "  Renders pairs of recordings of the Counter dialog with their exact truth,\n"
    "  runs vistaro-sync on each (the digit pictures found as vistaro-sync finds\n"
    "  them) and prints per condition:\n"
    "    in view   frames whose whole counter stayed in the picture / frames\n"
    "    read      frames read as one number / as a blend of two\n"
    "    wrong     readings of a number the frame did not show (must be 0)\n"
    "    exp ms    |estimated - true exposure middle|, median / 95th percentile\n"
    "    rate %    |fps - true fps| / true fps, left / right\n"
    "    drops     lost frames found / true (those placed exactly, right count)\n"
    "    pairs %   left frames paired with the truth-nearest right frame (or one\n"
    "              within 20 ms showing the same numbers), of those with a partner;\n"
    "              (tie): the others whose right frame is at most 2 ms further off\n"
    "              in true time than the true partner\n"
    "    off ms    |median offset - true median offset|\n"
    "    drift     |drift - true drift| in ppm\n"
    "    s         seconds vistaro-sync took (decoding, reading, fitting)\n"
    "  Both sides' frames are summed where one figure is shown.\n"
    "  --sweep NAME   issue: the three reported recordings; axes: one factor at a\n"
    "                 time from a base; random: --count conditions drawn from the\n"
    "                 whole box; all: all three (default issue)\n"
    "  --seconds S    counter time per pair (default 20)\n"
    "  --base-width PX  the axes' base: the strip's width (default 120)\n"
    "  --count N      random conditions (default 20), --seed S their seed (default 1)\n"
    "  --long         also a 10-minute pair with 1000 ppm drift, timed\n"
    "  --only NAME    only the named condition (repeatable)\n"
    "  --keep DIR     keep each pair in DIR/NAME (else a scratch folder, removed)\n"
    "  --csv FILE     also one line per condition there\n";

// The files RemovePair deletes before it removes a pair's folder. rmdir takes only an empty
// folder, so a further file written into the pair's folder has to be listed here too, or the
// scratch folders stay behind.
constexpr const char* kPairFiles[] = {"left.avi", "right.avi", "truth.csv", "drops.csv",
                                      "pair.json"};

// Returns the exit status 2 so that main can write "return Fail(...)". Goals that are missed do
// not come through here: a sweep that ran to its end exits with 0 whatever it measured.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-sync-quality: %s\n", message.c_str());
  return 2;
}

// One pair to render. The name serves three purposes: it is the row's label, the exact text --only
// compares with, and, through FolderName, the name of the pair's folder.
struct Condition {
  std::string name;
  SyncPairSetup setup;
  bool timed = false;  // its times are quoted on a line of their own
};

// What one condition produced. When failure is set, only the reading counts in score were filled
// in, so code that uses the other figures has to look at failure first, as Met and PrintRow do.
struct Row {
  std::string name;
  std::string failure;  // vistaro-sync's error, empty when it ran
  PairScore score;
  double renderSeconds = 0, syncSeconds = 0;
};

// The change is a plain function pointer, so a lambda passed here cannot capture anything. That is
// why the value travels as a separate argument, even where the caller's own lambda has captured
// it.
void BothCameras(SyncPairSetup* s, void (*change)(SyncCameraSetup*, double), double value) {
  change(&s->left, value);
  change(&s->right, value);
}

// The axes' base: a small, turned counter on two cheap webcams of different
// rates, with compression, drops and repeats, in a furnished room.
SyncPairSetup AxesBase(double seconds, double stripWidthPx = 120) {
  SyncPairSetup s;
  s.seconds = seconds;
  // What both cameras share is set here; the lines after the loop set them apart in yaw, aim,
  // clock and seed. AxesConditions changes one factor against these values, so a new value here
  // shifts the whole axes sweep.
  for (SyncCameraSetup* c : {&s.left, &s.right}) {
    c->path.view.stripWidthPx = stripWidthPx;
    c->path.view.pitchDeg = 10;
    c->path.view.rollDeg = 3;
    c->gain = 0.85;
    c->blurPx = 0.6;
    c->readNoise = 3;
    c->jpegQuality = 85;
    c->exposureMs = 10;
    c->dropProbability = 0.01;
    c->repeatProbability = 0.01;
  }
  s.left.path.view.yawDeg = 15;
  s.right.path.view.yawDeg = 12;
  // Off the picture's centre, as a pair aimed past the monitor sees it; near
  // enough to fill the picture, each camera aims at the counter.
  if (stripWidthPx <= 150) {
    s.left.path.view.aimX = 0.04;
    s.left.path.view.aimY = 0.02;
    s.right.path.view.aimX = -0.03;
    s.right.path.view.aimY = 0.025;
  }
  // The second figure is the clock's error in ppm. The two sides err in opposite directions, 300
  // and -500, so the base already contains a drift of about 800 ppm between the cameras on top of
  // their different rates.
  s.left.clock = {30, 300, 4};
  s.right.clock = {25, -500, 17};
  // The seeds differ so that the two cameras do not draw the same random sequence, which would put
  // related noise and losses on both sides.
  s.left.seed = 21;
  s.right.seed = 22;
  return s;
}

std::vector<Condition> IssueConditions(double seconds) {
  std::vector<Condition> out;
  for (const char* name : kSyncPairPresets) {
    Condition c{name, {}};
    // The result is not checked because the names come from the preset list itself. The preset
    // fills in the set-up first and the requested length is written afterwards, so --seconds wins
    // over a length the preset may bring.
    SyncPairPreset(name, &c.setup);
    c.setup.seconds = seconds;
    out.push_back(c);
  }
  return out;
}

std::vector<Condition> AxesConditions(double seconds, double baseWidthPx) {
  std::vector<Condition> out;
  // Each call starts from a fresh base, so changes do not pile up from one condition to the next.
  // The change runs after the base is complete and may read from it, as the exposure cap and the
  // bump time below do.
  auto add = [&](const std::string& name, auto change) {
    Condition c{name, AxesBase(seconds, baseWidthPx)};
    change(&c.setup);
    out.push_back(c);
  };
  add("base, strip " + std::to_string(static_cast<int>(baseWidthPx)) + " px",
      [](SyncPairSetup*) {});
  // These go through AxesBase with their own width instead of add, because the base picks its aim
  // by width: 40, 60 and 80 px are seen off centre, 200 and 260 px are aimed at. A width equal to
  // the base's is left out, as it would repeat the first condition.
  for (double w : {40, 60, 80, 200, 260}) {
    if (w != baseWidthPx)
      out.push_back({"width " + std::to_string(static_cast<int>(w)) + " px", AxesBase(seconds, w)});
  }
  add("width 520 px at 640x480", [](SyncPairSetup* s) {
    BothCameras(
        s,
        [](SyncCameraSetup* c, double v) {
          // The base may have been built for a narrow strip and aimed off centre, so the aim is
          // put back to zero. At 520 of 640 pixels only 60 are left on each side of a centred
          // strip.
          c->width = 640, c->height = 480, c->focalPx = 600, c->path.view.stripWidthPx = v;
          c->path.view.aimX = c->path.view.aimY = 0;
        },
        520);
  });
  for (double yaw : {0, 30, 40}) {
    add("yaw " + std::to_string(static_cast<int>(yaw)), [yaw](SyncPairSetup* s) {
      BothCameras(
          s, [](SyncCameraSetup* c, double v) { c->path.view.yawDeg = v; }, yaw);
    });
  }
  for (double pitch : {-20, 40}) {
    add("pitch " + std::to_string(static_cast<int>(pitch)), [pitch](SyncPairSetup* s) {
      BothCameras(
          s, [](SyncCameraSetup* c, double v) { c->path.view.pitchDeg = v; }, pitch);
    });
  }
  add("roll 15", [](SyncPairSetup* s) {
    BothCameras(
        s, [](SyncCameraSetup* c, double v) { c->path.view.rollDeg = v; }, 15);
  });
  for (double blur : {0.0, 1.5}) {
    add("blur " + std::string(blur ? "1.5" : "0") + " px", [blur](SyncPairSetup* s) {
      BothCameras(
          s, [](SyncCameraSetup* c, double v) { c->blurPx = v; }, blur);
    });
  }
  for (double noise : {0, 12}) {
    add("noise " + std::to_string(static_cast<int>(noise)), [noise](SyncPairSetup* s) {
      BothCameras(
          s, [](SyncCameraSetup* c, double v) { c->readNoise = v; }, noise);
    });
  }
  // Quality 0 stands for lossless video and so gets a name of its own. The base's 85 is not in the
  // list because the first condition covers it.
  for (int q : {0, 100, 60, 50}) {
    add(q ? "JPEG " + std::to_string(q) : std::string("lossless"), [q](SyncPairSetup* s) {
      BothCameras(
          s, [](SyncCameraSetup* c, double v) { c->jpegQuality = static_cast<int>(v); }, q);
    });
  }
  add("dim (gain 0.3)", [](SyncPairSetup* s) {
    // The room is darkened along with the gain, so this condition changes two settings together.
    s->room.roomLight = 0.05;
    BothCameras(
        s, [](SyncCameraSetup* c, double v) { c->gain = v; }, 0.3);
  });
  add("clipped (gain 3)", [](SyncPairSetup* s) {
    BothCameras(
        s, [](SyncCameraSetup* c, double v) { c->gain = v; }, 3);
  });
  add("uneven light 60 %", [](SyncPairSetup* s) { s->room.screenGradient = 0.6; });
  add("response linear",
      [](SyncPairSetup* s) { s->left.response = s->right.response = ResponseCurve::kLinear; });
  add("response S-curve",
      [](SyncPairSetup* s) { s->left.response = s->right.response = ResponseCurve::kSCurve; });
  for (double e : {2, 4, 20, 30}) {
    add("exposure " + std::to_string(static_cast<int>(e)) + " ms", [e](SyncPairSetup* s) {
      BothCameras(
          s, [](SyncCameraSetup* c, double v) { c->exposureMs = v; }, e);
    });
  }
  // Rates on both sides, each with the base's clock errors.
  for (double fps : {5, 15, 50, 60, 120}) {
    add(std::to_string(static_cast<int>(fps)) + " fps both", [fps](SyncPairSetup* s) {
      for (SyncCameraSetup* c : {&s->left, &s->right}) {
        c->clock.fps = fps;
        // An exposure has to fit into its frame period, so the base's 10 ms is cut to 80 % of the
        // period at high rates. At 120 fps the period is about 8.33 ms and the exposure becomes
        // about 6.7 ms; at 60 fps 80 % is about 13.3 ms and the 10 ms stay. The rate must be set
        // before PeriodMs is asked.
        c->exposureMs = std::min(c->exposureMs, 0.8 * c->clock.PeriodMs());
      }
    });
  }
  add("29.97 vs 30 fps", [](SyncPairSetup* s) {
    s->left.clock = {29.97, 0, 4};
    s->right.clock = {30, 0, 17};
  });
  for (double ppm : {0, 2000, -2000}) {
    add("drift " + std::to_string(static_cast<int>(ppm)) + " ppm", [ppm](SyncPairSetup* s) {
      // The left clock's error is cleared so that the whole drift comes from the right one. With
      // the base's 300 ppm left in place, the drift would not be the number in the condition's
      // name.
      s->left.clock.ppm = 0;
      s->right.clock.ppm = ppm;
    });
  }
  add("drops 5 %", [](SyncPairSetup* s) {
    BothCameras(
        s, [](SyncCameraSetup* c, double v) { c->dropProbability = v; }, 0.05);
  });
  add("repeats 3 %", [](SyncPairSetup* s) {
    BothCameras(
        s, [](SyncCameraSetup* c, double v) { c->repeatProbability = v; }, 0.03);
  });
  add("lens k1 -0.25", [](SyncPairSetup* s) {
    BothCameras(
        s, [](SyncCameraSetup* c, double v) { c->k1 = v; }, -0.25);
  });
  add("rolling shutter 25 ms", [](SyncPairSetup* s) {
    BothCameras(
        s, [](SyncCameraSetup* c, double v) { c->readoutMs = v; }, 25);
  });
  add("panning 0.5 deg/s", [](SyncPairSetup* s) {
    BothCameras(
        s, [](SyncCameraSetup* c, double v) { c->path.panDegPerSecond = v; }, 0.5);
  });
  add("bumped away 3 s", [](SyncPairSetup* s) {
    for (SyncCameraSetup* c : {&s->left, &s->right}) {
      // The bump comes at 40 % of the recording: with 20 s it starts at 8000 ms and is held until
      // 11000 ms, which leaves 9 s to find the counter again. In a recording of 5 s or less, the
      // hold reaches the end.
      c->path.bumpAtMs = s->seconds * 1000 * 0.4;
      c->path.bumpHoldMs = 3000;
      c->path.bumpDeg = 45;
    }
  });
  add("dark theme", [](SyncPairSetup* s) { s->desktop.dialog.dark = true; });
  add("canvas enlarged", [](SyncPairSetup* s) {
    s->desktop.dialog.canvasWidth = 900;
    s->desktop.dialog.canvasHeight = 400;
  });
  return out;
}

// Conditions drawn from the whole box, every factor at once; condition k
// has its own seed, so one of them can be rendered again alone.
std::vector<Condition> RandomConditions(double seconds, int count, unsigned seed) {
  std::vector<Condition> out;
  for (int k = 0; k < count; ++k) {
    // The arithmetic is unsigned, so a large seed wraps round instead of overflowing. Seed 1 gives
    // 100003 for k = 0 and 200002 for k = 99999, the last index --count allows, and seed 2 starts
    // at 200006, so neighbouring seeds do not share a condition.
    const unsigned own = seed * 100003u + static_cast<unsigned>(k);
    std::mt19937 random(own);
    // Each call of uniform or pick takes from the same generator. Adding, removing or reordering a
    // draw below therefore changes the values that follow it, and a condition known by its seed
    // and index becomes a different one.
    auto uniform = [&](double lo, double hi) {
      return std::uniform_real_distribution<double>(lo, hi)(random);
    };
    // A value listed twice is drawn twice as often: {0, 0, 0.3, 0.6} gives 0 in half of the draws.
    auto pick = [&](std::initializer_list<double> values) {
      const size_t i = std::uniform_int_distribution<size_t>(0, values.size() - 1)(random);
      return *(values.begin() + i);
    };
    SyncPairSetup s;
    s.seconds = seconds;
    s.room.roomLight = uniform(0.03, 0.5);
    s.room.screenGradient = pick({0, 0, 0.3, 0.6});
    s.desktop.brightness = uniform(0.5, 1);
    s.desktop.dialog.dark = uniform(0, 1) < 0.3;
    s.desktop.seed = own;
    // Up to three quarters of the 320-pixel picture: wider, a turned strip
    // leaves it.
    const double width = std::exp(uniform(std::log(40.0), std::log(240.0)));
    for (SyncCameraSetup* c : {&s.left, &s.right}) {
      // One width is drawn per pair, evenly on a logarithmic scale, so 40 to 80 px is as likely as
      // 80 to 160 px. Each camera then varies it by up to 15 %, which keeps the two views similar
      // in size but not equal.
      c->path.view.stripWidthPx = width * uniform(0.85, 1.15);
      c->path.view.yawDeg = uniform(-40, 40);
      c->path.view.pitchDeg = uniform(-25, 40);
      c->path.view.rollDeg = uniform(-15, 15);
      // Off centre by up to half of what keeps the strip in the picture (the
      // strip is about 0.19 m wide on the monitor).
      const double px = c->path.view.stripWidthPx, perM = px / 0.19;
      // Pixels become metres on the monitor by way of the strip's width. For a strip of 120 px in
      // a picture 320 px wide, perM is about 632, the room beside the strip is 160 - 72 = 88 px or
      // 0.139 m, and the aim moves by up to 0.07 m either way. From 267 px on the difference is
      // negative, and the maximum with 0 keeps such a strip centred.
      c->path.view.aimX = uniform(-0.5, 0.5) * std::max(0.0, c->width / 2 - 0.6 * px) / perM;
      c->path.view.aimY = uniform(-0.5, 0.5) * std::max(0.0, c->height / 2 - 0.3 * px) / perM;
      c->blurPx = uniform(0, 1.5);
      c->readNoise = uniform(0, 12);
      c->jpegQuality = static_cast<int>(pick({0, 50, 60, 75, 85, 90, 100}));
      // Drawn on a logarithmic scale, so that darkening to 0.3 and brightening to about 3 are
      // equally likely around a gain near 1.
      c->gain = std::exp(uniform(std::log(0.3), std::log(3.0)));
      c->response = static_cast<ResponseCurve>(static_cast<int>(pick({0, 1, 1, 2})));
      c->clock.fps = pick({5, 7.5, 10, 15, 24, 25, 29.97, 30, 30, 50, 60, 90, 120});
      c->clock.ppm = uniform(-2000, 2000);
      c->clock.startMs = uniform(0, 40);
      // The clock has to be drawn before this line, because the cap of 90 % is taken from its
      // period. At 120 fps, a period of about 8.33 ms, no exposure goes beyond about 7.5 ms,
      // whatever was drawn.
      c->exposureMs = std::min(uniform(2, 30), 0.9 * c->clock.PeriodMs());
      c->readoutMs = pick({0, 0, 10, 25});
      c->k1 = pick({0, 0, -0.1, -0.25});
      c->dropProbability = pick({0, 0.01, 0.02, 0.05});
      c->repeatProbability = pick({0, 0, 0.01, 0.03});
      c->seed = static_cast<uint32_t>(random());
    }
    char name[64];
    std::snprintf(name, sizeof name, "random %u/%d", seed, k);
    out.push_back({name, s});
  }
  return out;
}

// Ten minutes of two 30 fps cameras whose clocks part by 1000 ppm (20 ms a
// minute, a frame in 100 s): the drift and the pairing by fitted clocks. The
// counter is seen clearly, so that this measures the clocks, not the finder.
Condition LongCondition() {
  // The 200 px strip is above AxesBase's limit of 150 px, so both cameras aim at the counter. The
  // last value marks the condition as timed, which gives it the extra line in main. Over 600 s,
  // 1000 ppm add up to 600 ms, or 18 frame periods at 30 fps.
  Condition c{"10 min, 1000 ppm", AxesBase(600, 200), true};
  c.setup.left.clock = {30, 0, 4};
  c.setup.right.clock = {30, 1000, 17};
  return c;
}

bool MakeFolder(const std::string& path, std::string* error) {
  // A folder that is already there counts as success, so --keep can name the folder of an earlier
  // run. Only the last part of the path is created; its parent has to exist.
  if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
  *error = path + ": " + std::strerror(errno);
  return false;
}

// A file-name form of the condition's name.
std::string FolderName(const std::string& name) {
  std::string out;
  // Anything but letters, digits, '.' and '-' becomes '_'. That matters most for the slash:
  // "random 1/5" turns into "random_1_5" and does not ask for a folder inside another. The cast is
  // needed because isalnum is undefined for negative char values.
  for (char c : name)
    out += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' ? c : '_';
  return out;
}

// Measured on the steady clock, so setting the system's time during a long render does not distort
// the result.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// Returns false only when the pair could not be rendered or scored, which ends the sweep. If the
// sync itself gives up, that is a measurement: its message goes into row->failure and the function
// returns true.
bool RunCondition(const Condition& condition, const std::string& folder,
                  const DigitTemplates& templates, const std::string& digitSource, Row* row,
                  std::string* error) {
  row->name = condition.name;
  SyncPairTruth truth;
  auto start = std::chrono::steady_clock::now();
  if (!WriteSyncPair(condition.setup, folder, &truth, error)) {
    *error = condition.name + ": " + *error;
    return false;
  }
  row->renderSeconds = Seconds(start);
  SyncOptions options;
  options.left = folder + "/left.avi";
  options.right = folder + "/right.avi";
  // Only a pointer is handed over. The templates belong to main, which loads them once and uses
  // them for all conditions.
  options.templates = &templates;
  options.digitSource = digitSource;
  SyncResult result;
  start = std::chrono::steady_clock::now();
  std::string failure;
  const bool ran = RunSync(options, &result, &failure);
  // The clock is read before anything is scored, so syncSeconds holds the sync alone, whether it
  // succeeded or not.
  row->syncSeconds = Seconds(start);
  if (!ran) {
    // The scratch folder says nothing about the condition.
    for (size_t at; (at = failure.find(folder + "/")) != std::string::npos;)
      failure.erase(at, folder.size() + 1);
    row->failure = failure;
    // What was read still counts: a side may have read nothing, the other
    // something wrong.
    ScoreSyncReadings(result.left, truth.left, &row->score.left);
    ScoreSyncReadings(result.right, truth.right, &row->score.right);
    return true;
  }
  if (!ScoreSync(result, truth, condition.setup.timing.firstNumber, &row->score, error)) {
    *error = condition.name + ": " + *error;
    return false;
  }
  return true;
}

// A figure that could not be computed, being NaN or infinite, is shown as "-" in the table and in
// the CSV file alike, so whoever reads a numeric CSV column has to expect that sign.
std::string Fixed(double value, int decimals) {
  if (!std::isfinite(value)) return "-";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

// Both sides' figures in one cell.
std::string Two(int a, int b) {
  return std::to_string(a) + "/" + std::to_string(b);
}

// One flag per goal in the summary. Met fills them by position, so the order here and the order of
// its return values have to change together.
struct Goals {
  bool exposure, rate, drops, pairs, offset;
};

Goals Met(const Row& r) {
  const PairScore& s = r.score;
  if (!r.failure.empty()) return {false, false, false, false, false};
  // The errors of both sides are pooled before the median is taken. This is not the mean of two
  // medians: the side with more measured frames weighs more.
  std::vector<double> errors = s.left.exposureErrorsMs;
  errors.insert(errors.end(), s.right.exposureErrorsMs.begin(), s.right.exposureErrorsMs.end());
  const double exposure = ScoringPercentile(errors, 0.5);
  // Rate errors are fractions, so 5e-4 is the 0.05 % of the summary: at 30 fps an estimate may be
  // off by 0.015 fps. A NaN figure fails its comparison, so a value that could not be measured
  // does not count as a goal met.
  return {exposure <= 2, s.left.rateError <= 5e-4 && s.right.rateError <= 5e-4,
          s.left.DropsExact() && s.right.DropsExact(), s.PairsRightShare() >= 0.99,
          s.medianOffsetErrorMs <= 2};
}

void PrintHeader() {
  // The column widths are repeated in PrintRow's two format strings, and a change has to be made
  // in both functions. Flushing after each line shows progress even when the output goes to a pipe
  // or a file.
  std::printf("%-24s %11s %11s %5s %11s %13s %14s %12s %7s %7s %6s\n", "condition", "in view",
              "read s/b", "wrong", "exp ms", "rate % L/R", "drops (exact)", "pairs% (tie)",
              "off ms", "drift", "s");
  std::fflush(stdout);
}

void PrintRow(const Row& r) {
  const PairScore& s = r.score;
  const int frames = s.left.frames + s.right.frames;
  // The reading counts are printed first, without a line end, because they exist for failed runs
  // too. The rest of the line is then either the failure's message or the remaining figures.
  std::printf(
      "%-24s %11s %11s %5d ", r.name.c_str(), Two(s.left.inView + s.right.inView, frames).c_str(),
      Two(s.left.readSingle + s.right.readSingle, s.left.readBlended + s.right.readBlended).c_str(),
      s.Wrong());
  if (!r.failure.empty()) {
    std::printf("%s (%.1f s)\n", r.failure.c_str(), r.syncSeconds);
    std::fflush(stdout);
    return;
  }
  std::vector<double> errors = s.left.exposureErrorsMs;
  errors.insert(errors.end(), s.right.exposureErrorsMs.begin(), s.right.exposureErrorsMs.end());
  const std::string exposure =
      Fixed(ScoringPercentile(errors, 0.5), 1) + "/" + Fixed(ScoringPercentile(errors, 0.95), 1);
  const std::string rate =
      Fixed(100 * s.left.rateError, 3) + "/" + Fixed(100 * s.right.rateError, 3);
  const std::string drops =
      Two(s.left.dropsFound + s.right.dropsFound, s.left.dropsTrue + s.right.dropsTrue) + " (" +
      std::to_string(s.left.dropsExact + s.right.dropsExact) + ")";
  // The share of near ties needs a left frame with a partner to divide by. Without one, NAN is
  // passed on and appears as "-". With 3 near ties among 600 such frames the cell shows 0.5.
  const std::string pairs = Fixed(100 * s.PairsRightShare(), 1) + " (" +
                            Fixed(s.pairable ? 100.0 * s.pairsNearTie / s.pairable : NAN, 1) + ")";
  std::printf("%11s %13s %14s %12s %7s %7s %6.1f\n", exposure.c_str(), rate.c_str(), drops.c_str(),
              pairs.c_str(), Fixed(s.medianOffsetErrorMs, 1).c_str(),
              Fixed(s.driftErrorPpm, 0).c_str(), r.syncSeconds);
  std::fflush(stdout);
}

// Columns are matched to kCsvHeader by position alone: 2 for the name and failure, 13 for each
// side and 10 for the pair, 38 in all. A field added here needs its title at the same place there.
std::string CsvLine(const Row& r) {
  const PairScore& s = r.score;
  // Used for the left and then the right side, so both blocks have the same order. The rate error
  // stays a fraction here, whereas the printed table shows it in percent.
  auto side = [](const SideScore& x) {
    return std::to_string(x.frames) + "," + std::to_string(x.inView) + "," +
           std::to_string(x.readSingle) + "," + std::to_string(x.readBlended) + "," +
           std::to_string(x.Wrong()) + "," + Fixed(x.exposureMedianMs, 3) + "," +
           Fixed(x.exposureP95Ms, 3) + "," + Fixed(x.trueFps, 4) + "," + Fixed(x.fps, 4) + "," +
           Fixed(x.rateError, 6) + "," + std::to_string(x.dropsFound) + "," +
           std::to_string(x.dropsTrue) + "," + std::to_string(x.dropsExact);
  };
  // Fields are written without quotes, so a comma or a quote in the text would shift or break the
  // columns. Each becomes a space: "10 min, 1000 ppm" is written as "10 min  1000 ppm", with two
  // spaces, and no longer matches --only as it stands.
  std::string name = r.name;
  for (char& c : name)
    if (c == ',' || c == '"') c = ' ';
  // The message comes from the sync and may run over several lines, so line ends are replaced here
  // as well to keep one condition on one line.
  std::string failure = r.failure;
  for (char& c : failure)
    if (c == ',' || c == '"' || c == '\n') c = ' ';
  return name + "," + failure + "," + side(s.left) + "," + side(s.right) + "," +
         std::to_string(s.pairable) + "," + std::to_string(s.paired) + "," +
         std::to_string(s.pairsRight) + "," + std::to_string(s.pairsNearTie) + "," +
         Fixed(s.trueMedianOffsetMs, 3) + "," + Fixed(s.medianOffsetErrorMs, 3) + "," +
         Fixed(s.trueDriftPpm, 1) + "," + Fixed(s.driftErrorPpm, 1) + "," +
         Fixed(r.renderSeconds, 2) + "," + Fixed(r.syncSeconds, 2) + "\n";
}

const char kCsvHeader[] =
    "condition,failure,"
    "left_frames,left_in_view,left_single,left_blended,left_wrong,left_exposure_med_ms,"
    "left_exposure_p95_ms,left_true_fps,left_fps,left_rate_error,left_drops_found,"
    "left_drops_true,left_drops_exact,"
    "right_frames,right_in_view,right_single,right_blended,right_wrong,right_exposure_med_ms,"
    "right_exposure_p95_ms,right_true_fps,right_fps,right_rate_error,right_drops_found,"
    "right_drops_true,right_drops_exact,"
    "pairable,paired,pairs_right,pairs_near_tie,true_median_offset_ms,median_offset_error_ms,true_"
    "drift_ppm,"
    "drift_error_ppm,render_s,sync_s\n";

void PrintSummary(const std::vector<Row>& rows) {
  // Failed runs are counted too, since RunCondition scores what they read before they gave up.
  int wrong = 0;
  for (const Row& r : rows)
    wrong += r.score.Wrong();
  std::printf("\nwrong readings in total: %d\n", wrong);
  struct Goal {
    const char* text;
    // A pointer to one of the flags in Goals. With it the loop below handles all goals alike, and
    // a further goal needs a flag, a value in Met and a line in the table.
    bool Goals::*met;
  };
  const Goal goals[] = {
      {"exposure error median <= 2 ms", &Goals::exposure},
      {"rate error <= 0.05 % on both sides", &Goals::rate},
      {"drops found exactly", &Goals::drops},
      {"pairs right >= 99 %", &Goals::pairs},
      {"median offset error <= 2 ms", &Goals::offset},
  };
  for (const Goal& g : goals) {
    std::string names;
    int count = 0;
    for (const Row& r : rows) {
      if (!(Met(r).*g.met)) continue;
      // The counter also decides on the separator: it is 0 at the first name, which gets no comma,
      // and is raised in the same step.
      names += (count++ ? ", " : "") + r.name;
    }
    std::printf("%s: %d of %zu%s%s\n", g.text, count, rows.size(), count ? ": " : "",
                names.c_str());
  }
}

// Errors are ignored because the folder may hold only some of the files when rendering stopped
// half-way. Files that are not in kPairFiles are left alone, and the folder then stays.
void RemovePair(const std::string& folder) {
  for (const char* name : kPairFiles)
    std::remove((folder + "/" + name).c_str());
  rmdir(folder.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QuietVideoLibraryLog();
  std::string sweep = "issue", keep, csv;
  std::vector<std::string> only;
  // NumberValue fills in doubles, so the count and seed are held as such and tested for being
  // whole before they are cast. A double represents whole numbers up to 4294967295 exactly, so no
  // seed is rounded.
  double seconds = 20, count = 20, seed = 1, baseWidth = 120;
  bool longRun = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches none of the branches that ask for
    // hasValue. It ends in the last branch and is reported as incomplete.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--sweep" && hasValue) {
      sweep = argv[++i];
      if (sweep != "issue" && sweep != "axes" && sweep != "random" && sweep != "all")
        return Fail("--sweep needs issue, axes, random or all, not '" + sweep + "'");
    } else if (arg == "--seconds" && hasValue) {
      if (!NumberValue(argv[++i], 0.5, 3600, &seconds))
        return Fail("--seconds needs a number from 0.5 to 3600, not '" + std::string(argv[i]) +
                    "'");
    } else if (arg == "--base-width" && hasValue) {
      if (!NumberValue(argv[++i], 40, 300, &baseWidth))
        return Fail("--base-width needs a number of pixels from 40 to 300, not '" +
                    std::string(argv[i]) + "'");
    } else if (arg == "--count" && hasValue) {
      if (!NumberValue(argv[++i], 1, 100000, &count) || count != std::floor(count))
        return Fail("--count needs a whole number from 1, not '" + std::string(argv[i]) + "'");
    } else if (arg == "--seed" && hasValue) {
      if (!NumberValue(argv[++i], 0, 4294967295.0, &seed) || seed != std::floor(seed))
        return Fail("--seed needs a whole number from 0, not '" + std::string(argv[i]) + "'");
    } else if (arg == "--long") {
      longRun = true;
    } else if (arg == "--only" && hasValue) {
      only.push_back(argv[++i]);
    } else if (arg == "--keep" && hasValue) {
      keep = argv[++i];
    } else if (arg == "--csv" && hasValue) {
      csv = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return Fail("unknown or incomplete option '" + arg + "'");
    }
  }

  std::vector<Condition> conditions;
  auto append = [&](std::vector<Condition> more) {
    conditions.insert(conditions.end(), more.begin(), more.end());
  };
  if (sweep == "issue" || sweep == "all") append(IssueConditions(seconds));
  if (sweep == "axes" || sweep == "all") append(AxesConditions(seconds, baseWidth));
  if (sweep == "random" || sweep == "all")
    append(RandomConditions(seconds, static_cast<int>(count), static_cast<unsigned>(seed)));
  // Added whatever the sweep is, and before --only is applied, so the long pair can also be chosen
  // by its name when --long is given.
  if (longRun) conditions.push_back(LongCondition());
  if (!only.empty()) {
    std::vector<Condition> chosen;
    // The outer loop runs over the requested names, so the conditions run in the order of the
    // --only options. A name that matches nothing ends the program here, before any rendering.
    for (const std::string& name : only) {
      bool found = false;
      for (const Condition& c : conditions) {
        if (c.name != name) continue;
        chosen.push_back(c);
        found = true;
      }
      if (!found) return Fail("--only: no condition '" + name + "' in this sweep");
    }
    conditions = chosen;
  }
  // All set-ups are checked before the first is rendered, so an invalid one does not turn up in
  // the middle of a long sweep.
  for (const Condition& c : conditions) {
    std::string why;
    if (!CheckSyncPairSetup(c.setup, &why)) return Fail(c.name + ": " + why);
  }

  std::string error;
  DigitTemplates templates;
  std::string digitSource;
  if (!LoadSyncDigits("", &templates, &digitSource, &error)) return Fail(error);
  std::fprintf(stderr, "vistaro-sync-quality: digit pictures: %s\n", digitSource.c_str());

  std::string scratch;
  if (keep.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    // mkdtemp replaces the X's in place and therefore needs a writable buffer. Afterwards the
    // string holds the path of the folder that was created. An empty TMPDIR is treated like one
    // that is not set.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vistaro-sync-quality.XXXXXX";
    if (!mkdtemp(pattern.data())) return Fail(pattern + ": " + std::strerror(errno));
    scratch = pattern;
  } else if (!MakeFolder(keep, &error)) {
    return Fail(error);
  }

  PrintHeader();
  std::vector<Row> rows;
  int status = 0;
  for (const Condition& c : conditions) {
    const std::string folder = (keep.empty() ? scratch : keep) + "/" + FolderName(c.name);
    Row row;
    // The first failure ends the sweep, but the rows gathered so far are still summed up below.
    // With --keep the unfinished pair stays where it is for inspection.
    if (!MakeFolder(folder, &error) ||
        !RunCondition(c, folder, templates, digitSource, &row, &error)) {
      std::fprintf(stderr, "vistaro-sync-quality: %s\n", error.c_str());
      status = 2;
      if (keep.empty()) RemovePair(folder);
      break;
    }
    // Removed before the next pair is rendered, so the scratch folder holds one pair at a time and
    // a long sweep needs little disk space.
    if (keep.empty()) RemovePair(folder);
    PrintRow(row);
    if (c.timed) {
      // The ratio is the sync's time over the recording's length: 60 s for the 600 s pair would be
      // shown as 0.10 x real time. Below 1 the sync is faster than the recording.
      std::printf(
          "  %s: rendered in %.0f s, vistaro-sync took %.1f s (%.2f x real time); drift "
          "true %+.0f ppm, error %s ppm\n",
          c.name.c_str(), row.renderSeconds, row.syncSeconds, row.syncSeconds / c.setup.seconds,
          row.score.trueDriftPpm, Fixed(row.score.driftErrorPpm, 1).c_str());
    }
    rows.push_back(row);
  }
  // This works only because each pair's folder has been removed by now, after a success as well as
  // after a failure.
  if (!scratch.empty()) rmdir(scratch.c_str());
  PrintSummary(rows);
  double render = 0;
  for (const Row& r : rows)
    render += r.renderSeconds;
  std::printf("rendering took %.0f s; %zu of %zu conditions ran\n", render, rows.size(),
              conditions.size());
  if (status != 0) return status;  // no file claims a sweep that stopped
  if (!csv.empty()) {
    std::string text = kCsvHeader;
    for (const Row& r : rows)
      text += CsvLine(r);
    if (!WriteWholeFile(csv, text, &error)) return Fail(error);
  }
  return 0;
}
