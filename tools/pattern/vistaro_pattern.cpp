// vistaro-pattern: writes the tracker's line pattern as an SVG or PDF page to
// print at true scale.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/data_files.h"
#include "base/whole_file.h"
#include "tools/pattern/pattern_document.h"

namespace {

// Turns command-line options into one printed page. main parses the arguments into an Options,
// settles the output type and the model file, reads the model's lines, lays them out on the chosen
// paper, then composes the page and writes it as PDF or SVG. Each stage needs the result of the
// one before, and the output file is written last, so a failure in an earlier stage returns before
// any output is written. Errors go to stderr through Fail, whose result becomes the exit status.
struct Options {
  std::string model;  // empty: the default model, looked up
  double unitMm = 1.0;
  double lineWidthUnits = 1.5;  // the synthetic camera's stroke width
  std::string paper = "a4";
  std::string output;
};

void Usage(std::FILE* to) {
  std::fputs(
      "usage: vistaro-pattern [--model FILE] [--unit MM] [--line-width UNITS]\n"
      "                       [--paper a4|letter] --output FILE.svg|FILE.pdf\n"
      "  Writes the line pattern as one page to print at actual size.\n"
      "  --model FILE        line model file (default modelo.mdl: the working\n"
      "                      folder's, else the installed one)\n"
      "  --unit MM           millimetres per model unit (default 1)\n"
      "  --line-width UNITS  stroke width in model units (default 1.5)\n"
      "  --paper NAME        a4 or letter (default a4); the orientation that fits\n"
      "                      better is chosen\n"
      "  --output FILE       .svg or .pdf, chosen by the extension\n",
      to);
}

// Returns 2 so that main can report and exit in one statement; success and --help return 0.
int Fail(const std::string& message) {
  std::fprintf(stderr, "vistaro-pattern: %s\n", message.c_str());
  return 2;
}

// Accepts the text only if strtod consumes all of it, so "1.5mm" and an empty string are refused.
// On failure *value keeps its old content.
bool ParsePositive(const char* text, double* value) {
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so a stale value would
  // reject good input.
  errno = 0;
  const double v = std::strtod(text, &end);
  // strtod also parses "inf" and "nan", hence the isfinite test.
  if (end == text || *end != '\0' || errno != 0 || !std::isfinite(v) || v <= 0) return false;
  *value = v;
  return true;
}

bool EndsWith(const std::string& text, const std::string& suffix) {
  // Without this test the unsigned subtraction below would wrap for a short text.
  if (text.size() < suffix.size()) return false;
  const std::string tail = text.substr(text.size() - suffix.size());
  // Case is ignored, so "page.PDF" counts as .pdf.
  return strcasecmp(tail.c_str(), suffix.c_str()) == 0;
}

// Rounds down to three significant digits, so the suggested size still fits.
double RoundDown3(double value) {
  // The value must be above zero for the logarithm. For 12.345 the floor of log10 is 1, so step is
  // 0.1 and the result is about 12.3.
  const double step = std::pow(10.0, std::floor(std::log10(value)) - 2);
  return std::floor(value / step) * step;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last matches no branch below and ends in the final
    // else, as incomplete.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    } else if (arg == "--model" && hasValue) {
      options.model = argv[++i];
    } else if (arg == "--unit" && hasValue) {
      if (!ParsePositive(argv[++i], &options.unitMm)) {
        return Fail(std::string("--unit needs a positive number of millimetres, not '") + argv[i] +
                    "'");
      }
    } else if (arg == "--line-width" && hasValue) {
      if (!ParsePositive(argv[++i], &options.lineWidthUnits)) {
        return Fail(std::string("--line-width needs a positive number of model units, not '") +
                    argv[i] + "'");
      }
    } else if (arg == "--paper" && hasValue) {
      options.paper = argv[++i];
      // Checking here lets main dereference PaperNamed's result later; the default name skips this
      // check, so it must stay one PaperNamed knows.
      if (!PaperNamed(options.paper)) {
        return Fail("--paper takes a4 or letter, not '" + options.paper + "'");
      }
    } else if (arg == "--output" && hasValue) {
      options.output = argv[++i];
    } else {
      Usage(stderr);
      return Fail("unknown or incomplete option '" + arg + "'");
    }
  }
  if (options.output.empty()) {
    Usage(stderr);
    return Fail("no output file: give --output FILE.svg or FILE.pdf");
  }
  // Settled before the model is looked up, so a wrong extension fails early.
  const bool pdf = EndsWith(options.output, ".pdf");
  if (!pdf && !EndsWith(options.output, ".svg")) {
    return Fail(options.output + ": unsupported output type: the name must end in .svg or .pdf");
  }

  if (options.model.empty()) {
    options.model = FindDataFile(kDefaultModelName);
    if (options.model.empty()) {
      return Fail(std::string(kDefaultModelName) + ": no line model found (looked in " +
                  DescribeDataPlaces("the working folder") + "); give one with --model FILE");
    }
  }
  std::vector<PatternLine> lines;
  std::string error;
  if (!ReadPatternModel(options.model, &lines, &error)) return Fail(error);

  const Paper paper = *PaperNamed(options.paper);
  const std::optional<PatternLayout> layout =
      LayOutPattern(lines, paper, options.unitMm, options.lineWidthUnits);
  if (!layout) {
    // Worked out only after the layout fails, to tell the user which --unit would fit.
    const double largest = LargestUnitMm(lines, paper, options.lineWidthUnits);
    const auto number = [](double v) {
      char text[32];
      std::snprintf(text, sizeof text, "%g", v);
      return std::string(text);
    };
    return Fail(options.model + ": the pattern does not fit " + paper.name + " paper at --unit " +
                number(options.unitMm) +
                " (mm per model unit) with its margins and legend; the largest --unit that fits "
                "is " +
                number(RoundDown3(largest)));
  }

  const PageDrawing page = ComposePatternPage(lines, *layout, options.model);
  if (!WriteWholeFile(options.output, pdf ? PdfDocument(page) : SvgDocument(page), &error)) {
    return Fail(error);
  }
  std::fprintf(stderr, "vistaro-pattern: wrote %s: %s %s, %zu lines, 1 model unit = %g mm\n",
               options.output.c_str(), paper.name.c_str(),
               layout->pageWidthMm > layout->pageHeightMm ? "landscape" : "portrait", lines.size(),
               options.unitMm);
  return 0;
}
