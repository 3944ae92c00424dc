// Printable copies of the tracker's line pattern: reads the line model, lays
// it out at true scale on a sheet of paper and writes the page as SVG or PDF.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "geometry/primitives.h"

// One straight line of the model, in model units (y up).
using PatternLine = LineSegment;

constexpr int kMaxPatternLines = 500;

// Reads a line model file: a count, then that many records "x1 y1 x2 y2".
// On failure returns false and sets *error to a message naming the file.
bool ReadPatternModel(const std::string& path, std::vector<PatternLine>* lines, std::string* error);

// A sheet of paper, portrait.
struct Paper {
  std::string name;  // as shown to people, e.g. "A4"
  double widthMm = 0;
  double heightMm = 0;
};

// "a4" or "letter" (any case); nullopt for anything else.
std::optional<Paper> PaperNamed(const std::string& name);

// Where the pattern sits on the page. Page coordinates are millimetres from
// the top-left corner with y pointing down, the SVG convention.
struct PatternLayout {
  double pageWidthMm = 0;  // as placed: landscape has the long side across
  double pageHeightMm = 0;
  double unitMm = 1;          // millimetres per model unit
  double lineWidthUnits = 1;  // stroke width, model units
  double offsetXMm = 0;       // page position of model point (0, 0)
  double offsetYMm = 0;
  double legendTopMm = 0;  // the scale bar and caption start below this

  // Model y counts up, page y counts down.
  double PageX(double x) const { return offsetXMm + x * unitMm; }
  double PageY(double y) const { return offsetYMm - y * unitMm; }
};

// The largest millimetres per model unit at which the pattern, its margins and
// the legend fit the paper, in whichever orientation allows more.
double LargestUnitMm(const std::vector<PatternLine>& lines, const Paper& paper,
                     double lineWidthUnits);

// Centres the pattern on the paper in the orientation that leaves more room;
// nullopt when it does not fit at unitMm.
std::optional<PatternLayout> LayOutPattern(const std::vector<PatternLine>& lines,
                                           const Paper& paper, double unitMm,
                                           double lineWidthUnits);

// A page as a list of strokes and text, in page millimetres (see above), so
// the SVG and PDF writers draw exactly the same thing.
struct PageStroke {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  double widthMm = 0;
  bool squareCaps = false;  // false: butt caps
};

enum class TextAnchor { kStart, kMiddle };

struct PageText {
  double x = 0, y = 0;  // baseline
  double sizeMm = 0;
  TextAnchor anchor = TextAnchor::kStart;
  std::string text;  // printable ASCII
};

struct PageDrawing {
  double widthMm = 0;
  double heightMm = 0;
  std::string title;
  std::vector<PageStroke> strokes;
  std::vector<PageText> texts;
};

// The pattern lines, a 100 mm scale bar and a caption naming modelName.
PageDrawing ComposePatternPage(const std::vector<PatternLine>& lines, const PatternLayout& layout,
                               const std::string& modelName);

std::string SvgDocument(const PageDrawing& page);
std::string PdfDocument(const PageDrawing& page);
