// vistaro-sync: reads the counter off every frame of a left and a right
// recording, measures each camera's capture rate, repeated and lost frames,
// and pairs each left frame with the right frame closest in counter time.
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/data_files.h"
#include "base/whole_file.h"
#include "counter/counter_reader.h"
#include "media/frame_reader.h"
#include "tools/sync/region_argument.h"
#include "tools/sync/sync_plot.h"
#include "tools/sync/sync_report.h"

namespace {

const char kUsage[] =
    "usage: vistaro-sync LEFT RIGHT [--region X,Y,W,H] [--left-region X,Y,W,H]\n"
    "                    [--right-region X,Y,W,H] [--digits DIR] [--frames]\n"
    "                    [--csv FILE] [--json] [--plot FILE.svg|FILE.png]\n"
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
    "Output files are written only when the whole run succeeds.\n";

int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-sync: %s\n", message.c_str());
  return 2;
}

bool EndsWith(const std::string& text, const std::string& tail) {
  if (text.size() < tail.size()) return false;
  std::string end = text.substr(text.size() - tail.size());
  for (char& c : end)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == tail;
}

// Reads one digit picture (172 x 256) into packed RGB, top row first.
bool ReadDigitPicture(const std::string& path, std::vector<uint8_t>* rgb, std::string* error) {
  FrameReader reader;
  if (!reader.Open(path, error)) return false;
  std::vector<uint8_t> bottomUp;
  int width = 0, height = 0;
  if (reader.Next(&bottomUp, &width, &height, error) != ReadStatus::Frame) {
    if (error->empty()) *error = path + ": cannot be read";
    return false;
  }
  if (width != 172 || height != 256) {
    *error = path + ": a digit picture must be 172x256, not " + std::to_string(width) + "x" +
             std::to_string(height);
    return false;
  }
  rgb->resize(bottomUp.size());
  const size_t row = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y)
    std::memcpy(&(*rgb)[y * row], &bottomUp[(height - 1 - y) * row], row);
  return true;
}

bool Exists(const std::string& path) {
  return access(path.c_str(), R_OK) == 0;
}

// The templates from --digits DIR, else from the program's places, else the
// built-in art; `source` says which.
bool LoadTemplates(const std::string& folder, DigitTemplates* templates, std::string* source,
                   std::string* error) {
  std::array<std::vector<uint8_t>, 10> pictures;
  std::vector<std::string> paths(10);
  if (!folder.empty()) {
    for (int d = 0; d < 10; ++d)
      paths[d] = folder + "/" + std::to_string(d) + ".jpg";
    *source = folder + "/0.jpg .. 9.jpg";
  } else {
    const std::vector<std::string> folders = DataFolders();
    for (int d = 0; d < 10; ++d) {
      const std::string name = std::to_string(d) + ".jpg";
      for (const std::string& path :
           DataFileCandidates({name, "../" + name, "../../" + name}, name, folders)) {
        if (Exists(path)) {
          paths[d] = path;
          break;
        }
      }
      if (paths[d].empty()) {
        *templates = BuiltInDigitTemplates();
        *source = "built-in digit art (" + name + " is not in " +
                  DescribeDataPlaces("the working folder, ../, ../../") + ")";
        return true;
      }
      *source += (d ? ", " : "") + paths[d];
    }
  }
  for (int d = 0; d < 10; ++d) {
    if (!ReadDigitPicture(paths[d], &pictures[d], error)) return false;
  }
  if (!MakeDigitTemplates(pictures, templates)) {
    *error = *source + ": the digit pictures show nothing to compare with";
    return false;
  }
  return true;
}

FrameObservation Observation(const CounterReading& reading) {
  FrameObservation o;
  if (reading.status != CounterStatus::kRead) return o;
  o.number = reading.number;
  if (reading.nextNumber >= 0) {
    o.kind = FrameObservation::Kind::kBlend;
    o.nextNumber = reading.nextNumber;
    o.share = reading.share;
    o.shareSd = reading.shareSd;
  } else {
    o.kind = FrameObservation::Kind::kSingle;
  }
  return o;
}

// Reads the counter off every frame of `side.file`.
bool ReadRecording(const char* name, const DigitTemplates& templates, const PixelRect& region,
                   SyncSide* side, std::string* error) {
  FrameReader reader;
  if (!reader.Open(side->file, error)) return false;
  side->fileFramesPerSecond = reader.FramesPerSecond();
  CounterStream stream;
  stream.templates = &templates;
  stream.area = region;
  std::vector<uint8_t> frame;
  int width = 0, height = 0;
  const bool terminal = isatty(STDERR_FILENO);
  auto lastProgress = std::chrono::steady_clock::now();
  bool progressShown = false;
  for (;;) {
    const ReadStatus status = reader.Next(&frame, &width, &height, error);
    if (status == ReadStatus::End) break;
    if (status == ReadStatus::Error) {
      *error = side->file + ": frame " + std::to_string(side->numbers.size()) +
               " cannot be decoded" + (error->empty() ? "" : " (" + *error + ")");
      return false;
    }
    const CounterReading reading = ReadCounterInStream(&stream, frame.data(), width, height);
    side->numbers.push_back(reading.status == CounterStatus::kRead ? reading.number : kUnreadable);
    side->observations.push_back(Observation(reading));
    const auto now = std::chrono::steady_clock::now();
    if (now - lastProgress > std::chrono::seconds(2)) {
      lastProgress = now;
      progressShown = true;
      std::fprintf(stderr, "vistaro-sync: %s: %zu frames%s", name, side->numbers.size(),
                   terminal ? "\r" : "\n");
    }
  }
  if (progressShown && terminal) std::fputs("\n", stderr);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QuietVideoLibraryLog();
  std::vector<std::string> files;
  PixelRect regions[2] = {};
  std::string digits, csv, plot;
  bool json = false, perFrame = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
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
      if (arg != "--right-region") regions[0] = region;
      if (arg != "--left-region") regions[1] = region;
    } else if (arg == "--digits" && hasValue) {
      digits = argv[++i];
    } else if (arg == "--csv" && hasValue) {
      csv = argv[++i];
    } else if (arg == "--plot" && hasValue) {
      plot = argv[++i];
      if (!EndsWith(plot, ".svg") && !EndsWith(plot, ".png"))
        return Fail("--plot needs a file ending in .svg or .png, not '" + plot + "'");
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

  SyncResult result;
  DigitTemplates templates;
  std::string error;
  if (!LoadTemplates(digits, &templates, &result.digitSource, &error)) return Fail(error);
  std::fprintf(stderr, "vistaro-sync: digit pictures: %s\n", result.digitSource.c_str());

  SyncSide* sides[2] = {&result.left, &result.right};
  const char* names[2] = {"left", "right"};
  for (int s = 0; s < 2; ++s) {
    sides[s]->file = files[s];
    if (!ReadRecording(names[s], templates, regions[s], sides[s], &error)) return Fail(error);
  }
  for (int s = 0; s < 2; ++s) {
    int read = 0;
    for (int n : sides[s]->numbers)
      read += n >= 0;
    if (sides[s]->numbers.empty()) return Fail(sides[s]->file + ": no frames");
    if (read == 0) {
      return Fail(sides[s]->file + ": no counter found in any of its " +
                  std::to_string(sides[s]->numbers.size()) + " frames" +
                  (regions[s].width > 0 ? " (within the region given)" : ""));
    }
    sides[s]->analysis = AnalyseObservations(sides[s]->observations);
  }
  result.pairing = PairFrames(result.left.analysis, result.right.analysis);

  // Everything is made before anything is written.
  const std::string text = json ? FormatSyncJson(result) : FormatSyncTable(result, perFrame);
  std::vector<std::pair<std::string, std::string>> outputs;
  if (!csv.empty()) outputs.push_back({csv, FormatSyncCsv(result)});
  if (!plot.empty()) {
    outputs.push_back({plot, EndsWith(plot, ".svg") ? SyncPlotSvg(result) : SyncPlotPng(result)});
    if (outputs.back().second.empty()) return Fail(plot + ": the picture cannot be compressed");
  }
  std::vector<std::string> written;
  for (const auto& [path, bytes] : outputs) {
    if (!WriteWholeFile(path, bytes, &error)) {
      for (const std::string& done : written)
        std::remove(done.c_str());
      return Fail(error);
    }
    written.push_back(path);
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
    return Fail(std::string("standard output: write failed: ") + std::strerror(errno));
  return 0;
}
