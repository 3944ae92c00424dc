// vistaro-sync: reads the counter off every frame of a left and a right
// recording, measures each camera's capture rate, repeated and lost frames,
// and pairs each left frame with the right frame closest in counter time.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/number_option.h"
#include "base/whole_file.h"
#include "media/frame_reader.h"
#include "tools/sync/region_argument.h"
#include "tools/sync/sync_plot.h"
#include "tools/sync/sync_report.h"
#include "tools/sync/sync_run.h"

namespace {

// Goes to standard output for --help and to standard error after a bad command line. It repeats
// option names, defaults and limits that main parses, so both have to change together.
const char kUsage[] =
    "usage: vistaro-sync LEFT RIGHT [--region X,Y,W,H] [--left-region X,Y,W,H]\n"
    "                    [--right-region X,Y,W,H] [--digits DIR] [--frames]\n"
    "                    [--csv FILE] [--json] [--plot FILE.svg|FILE.png] [--jobs N]\n"
    "  Reads the counter window's number off every frame of two recordings (any\n"
    "  video FFmpeg reads), then prints per side the frames read, the capture rate\n"
    "  in counter time, repeated and lost frames, and how the left frames pair with\n"
    "  the right ones (offset = right exposure - left exposure, in counter time).\n"
    "  --region X,Y,W,H   look for the counter only there, in both recordings\n"
    "                     (pixels, X,Y the top-left corner as a player shows it)\n"
    "  --left-region, --right-region   the same for one recording\n"
    "  --digits DIR       the digit pictures 0.jpg .. 9.jpg (default: the working\n"
    "                     folder, ../ or ../../, then the installed ones, like the\n"
    "                     program; else the built-in digit art)\n"
    "  --frames           one line per left frame in the table\n"
    "  --csv FILE         one row per left frame: left_frame,left_number,\n"
    "                     right_frame,right_number,offset_ms\n"
    "  --json             the results as JSON on standard output, instead of the table\n"
    "  --plot FILE        counter time per frame for both sides and the offset over\n"
    "                     time, as SVG or PNG (by the file's ending)\n"
    "  --jobs N           threads (default: the machine's cores): 2 reads both\n"
    "                     recordings at once, 3 or more also decodes each ahead of\n"
    "                     its reading; the results are the same for any N\n"
    "Output files are written only when the whole run succeeds.\n";

// Gives the one exit status used for every failure, so that callers can report and leave in a
// single return statement.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-sync: %s\n", message.c_str());
  return 2;
}

// Only the end of `text` is lowered, so `tail` must be given in lower case: "plot.SVG" matches
// ".svg". The size check keeps the subtraction below from wrapping around on short texts.
bool EndsWith(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  std::string end = text.substr(text.size() - tail.size());
  for (char& c : end)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == tail;
}

}  // namespace

int main(int argc, char** argv) {
  QuietVideoLibraryLog();
  std::vector<std::string> files;
  // Zeroed, because a width of 0 means the whole picture is searched.
  PixelRect regions[2] = {};
  std::string digits, csv, plot;
  bool json = false, perFrame = false;
  // hardware_concurrency may return 0 when the number of cores is unknown; the run then uses one
  // thread.
  int jobs = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but stands last matches none of the branches that ask for one,
    // and ends in the message about an incomplete option.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if ((arg == "--region" || arg == "--left-region" || arg == "--right-region") &&
               hasValue) {
      PixelRect region;
      if (!ParseRegion(argv[++i], &region)) {
        return Fail(arg + " needs X,Y,W,H (whole pixels, W at least 16, H at least 8), not '" +
                    argv[i] + "'");
      }
      // --region passes both tests and sets both sides, and later options overwrite earlier ones.
      // "--region A --left-region B" gives B on the left and A on the right; in the reverse order
      // both sides get A.
      if (arg != "--right-region") regions[0] = region;
      if (arg != "--left-region") regions[1] = region;
    } else if (arg == "--digits" && hasValue) {
      digits = argv[++i];
    } else if (arg == "--csv" && hasValue) {
      csv = argv[++i];
    } else if (arg == "--plot" && hasValue) {
      plot = argv[++i];
      // Checked here so that a wrong ending is reported before the recordings are read. It also
      // lets the output step below treat whatever is not .svg as PNG.
      if (!EndsWith(plot, ".svg") && !EndsWith(plot, ".png"))
        return Fail("--plot needs a file ending in .svg or .png, not '" + plot + "'");
    } else if (arg == "--jobs" && hasValue) {
      double value = 0;
      // NumberValue accepts fractions, so the comparison with floor is what turns down a value
      // such as 2.5.
      if (!NumberValue(argv[++i], 1, 64, &value) || value != std::floor(value))
        return Fail(std::string("--jobs needs a whole number from 1 to 64, not '") + argv[i] + "'");
      jobs = static_cast<int>(value);
    } else if (arg == "--json") {
      json = true;
    } else if (arg == "--frames") {
      perFrame = true;
    } else if (!arg.empty() && arg[0] != '-') {
      files.push_back(arg);
    } else {
      std::fputs(kUsage, stderr);
      return Fail("unknown or incomplete option '" + arg + "'");
    }
  }
  if (files.size() != 2) {
    std::fputs(kUsage, stderr);
    return Fail("give two recordings, LEFT and RIGHT");
  }

  SyncOptions options;
  options.left = files[0];
  options.right = files[1];
  options.leftRegion = regions[0];
  options.rightRegion = regions[1];
  options.digits = digits;
  // Notices and progress go to standard error, which leaves standard output to the table or the
  // JSON document alone.
  options.digitsChosen = [](const std::string& source) {
    std::fprintf(stderr, "vistaro-sync: digit pictures: %s\n", source.c_str());
  };
  options.jobs = jobs;
  // One line for both sides (they may be read at the same time), 2 s after
  // the reading began, then every 2 s.
  const bool terminal = isatty(STDERR_FILENO);
  // This and the variables below are shared with the progress callback by reference. RunSync may
  // call it from two threads but holds a lock around each call, so they need no lock of their own.
  // Starting the clock here keeps short runs free of progress lines.
  auto lastProgress = std::chrono::steady_clock::now();
  bool progressShown = false;
  int framesRead[2] = {0, 0};
  bool sideDone[2] = {false, false};
  options.progress = [&](const char* side, int frames, bool finished) {
    // The callback gets "left" or "right", so the first letter is enough to tell them apart.
    const int s = side[0] == 'l' ? 0 : 1;
    framesRead[s] = frames;
    sideDone[s] = finished;
    // The last call of the second side ends the line. On a terminal the progress text ends in a
    // carriage return and is overwritten in place, so a newline is needed to keep it from running
    // into later output; if nothing was shown, nothing is printed.
    if (sideDone[0] && sideDone[1]) {
      if (progressShown && terminal) std::fputs("\n", stderr);
      progressShown = false;
      return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgress > std::chrono::seconds(2)) {
      lastProgress = now;
      progressShown = true;
      std::fprintf(stderr, "vistaro-sync: left: %d frames%s, right: %d frames%s%s", framesRead[0],
                   sideDone[0] ? " (done)" : "", framesRead[1], sideDone[1] ? " (done)" : "",
                   terminal ? "\r" : "\n");
    }
  };
  SyncResult result;
  std::string error;
  if (!RunSync(options, &result, &error)) return Fail(error);

  // Everything is made before anything is written.
  const std::string text = json ? FormatSyncJson(result) : FormatSyncTable(result, perFrame);
  std::vector<std::pair<std::string, std::string>> outputs;
  if (!csv.empty()) outputs.push_back({csv, FormatSyncCsv(result)});
  if (!plot.empty()) {
    outputs.push_back({plot, EndsWith(plot, ".svg") ? SyncPlotSvg(result) : SyncPlotPng(result)});
    // An empty picture means that making it failed. Leaving here, before the loop that writes,
    // means no CSV is written either.
    if (outputs.back().second.empty()) return Fail(plot + ": the picture cannot be compressed");
  }
  std::vector<std::string> written;
  for (const auto& [path, bytes] : outputs) {
    if (!WriteWholeFile(path, bytes, &error)) {
      // A failed write takes back the files written before it in this run: if the plot fails after
      // the CSV, the CSV is removed, so no partial set of outputs remains from the earlier steps.
      for (const std::string& done : written)
        std::remove(done.c_str());
      return Fail(error);
    }
    written.push_back(path);
  }
  // fwrite may only fill the buffer, so a full disk or a closed pipe can show up as late as the
  // flush. Both are checked so that lost output is not reported as success.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return Fail(std::string("standard output: write failed: ") + std::strerror(errno));
  return 0;
}
