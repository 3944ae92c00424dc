#include "tools/pattern/pattern_document.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "geometry/line_model.h"

namespace {

constexpr double kMarginMm = 10;  // clear of most printers' unprintable border
// Below the pattern: gap, scale bar with tick labels, unit line, two caption
// lines. ComposePatternPage places them inside this height.
constexpr double kLegendHeightMm = 34;
constexpr double kScaleBarMm = 100;
constexpr double kPointsPerMm = 72.0 / 25.4;

struct Box {
  double minX = std::numeric_limits<double>::infinity();
  double minY = std::numeric_limits<double>::infinity();
  double maxX = -std::numeric_limits<double>::infinity();
  double maxY = -std::numeric_limits<double>::infinity();

  void Add(double x, double y) {
    minX = std::min(minX, x);
    minY = std::min(minY, y);
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
  }
};

// The inked area in model units. With square caps each stroke is a rectangle
// reaching half the line width past both ends and to both sides.
Box InkBox(const std::vector<PatternLine>& lines, double lineWidthUnits) {
  const double half = lineWidthUnits / 2;
  Box box;
  for (const PatternLine& l : lines) {
    const double dx = l.x2 - l.x1;
    const double dy = l.y2 - l.y1;
    const double length = std::hypot(dx, dy);
    // A zero-length line still prints as a square.
    const double ux = length > 0 ? dx / length * half : half;
    const double uy = length > 0 ? dy / length * half : 0;
    for (const double side : {-1.0, 1.0}) {
      box.Add(l.x1 - ux - side * uy, l.y1 - uy + side * ux);
      box.Add(l.x2 + ux - side * uy, l.y2 + uy + side * ux);
    }
  }
  return box;
}

// Millimetres per model unit at which the ink box, margins and legend just fit.
double FitUnit(const Box& ink, double pageWidthMm, double pageHeightMm) {
  const double availableWidth = pageWidthMm - 2 * kMarginMm;
  const double availableHeight = pageHeightMm - 2 * kMarginMm - kLegendHeightMm;
  return std::min(availableWidth / (ink.maxX - ink.minX), availableHeight / (ink.maxY - ink.minY));
}

// Shortest decimal form with at most `decimals` places ("1.5", "100").
std::string Number(double value, int decimals = 3) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  std::string s = text;
  if (s.find('.') != std::string::npos) {
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
  }
  if (s == "-0") s = "0";
  return s;
}

std::string PrintableAscii(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c < 32 || c > 126) c = '?';
  }
  return out;
}

std::string XmlText(const std::string& text) {
  std::string out;
  for (const char c : PrintableAscii(text)) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string PdfString(const std::string& text) {
  std::string out = "(";
  for (const char c : PrintableAscii(text)) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// Advance widths of Helvetica for codes 32..126, in 1/1000 of the font size;
// PDF has no centred text, so the writer measures the string itself.
constexpr short kHelveticaWidths[95] = {
    278,  278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278,  // ' '../
    556,  556, 556, 556, 556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556,  // 0..?
    1015, 667, 667, 722, 722, 667, 611, 778, 722, 278, 500, 667, 556, 833, 722, 778,  // @..O
    667,  778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278, 278, 278, 469, 556,  // P.._
    333,  556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,  // `..o
    556,  556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};      // p..~

double HelveticaWidth(const std::string& text, double size) {
  double width = 0;
  for (const char c : PrintableAscii(text))
    width += kHelveticaWidths[c - 32];
  return width / 1000 * size;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool ReadPatternModel(const std::string& path, std::vector<PatternLine>* lines,
                      std::string* error) {
  lines->clear();
  // Read as the tracker reads it, so both accept the same files.
  const LineModelFile read = ReadLineModelFile(path.c_str(), kMaxPatternLines);
  if (!read.opened) {
    *error = path + ": cannot read the line model: " + std::strerror(read.openError);
    return false;
  }
  if (!read.counted) {
    *error = path + ": malformed line model: no line count at the start";
    return false;
  }
  const int count = read.count;
  if (count <= 0 || count > kMaxPatternLines) {
    *error = path + ": malformed line model: line count " + std::to_string(count) +
             " is not between 1 and " + std::to_string(kMaxPatternLines);
    return false;
  }
  for (size_t i = 0; i < read.records.size(); ++i) {
    const PatternLine& l = read.records[i];
    if (!std::isfinite(l.x1) || !std::isfinite(l.y1) || !std::isfinite(l.x2) ||
        !std::isfinite(l.y2)) {
      *error = path + ": malformed line model: record " + std::to_string(i + 1) +
               " is not a finite number";
      return false;
    }
  }
  if (!read.complete) {
    *error = path + ": malformed line model: the count says " + std::to_string(count) +
             " lines but only " + std::to_string(read.records.size()) + " complete records follow";
    return false;
  }
  *lines = read.records;
  return true;
}

std::optional<Paper> PaperNamed(const std::string& name) {
  std::string lower = name;
  for (char& c : lower)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "a4") return Paper{"A4", 210, 297};
  if (lower == "letter") return Paper{"Letter", 215.9, 279.4};
  return std::nullopt;
}

double LargestUnitMm(const std::vector<PatternLine>& lines, const Paper& paper,
                     double lineWidthUnits) {
  if (lines.empty() || !(lineWidthUnits > 0)) return 0;
  const Box ink = InkBox(lines, lineWidthUnits);
  return std::max(FitUnit(ink, paper.widthMm, paper.heightMm),
                  FitUnit(ink, paper.heightMm, paper.widthMm));
}

std::optional<PatternLayout> LayOutPattern(const std::vector<PatternLine>& lines,
                                           const Paper& paper, double unitMm,
                                           double lineWidthUnits) {
  if (lines.empty() || !(lineWidthUnits > 0) || !(unitMm > 0)) return std::nullopt;
  const Box ink = InkBox(lines, lineWidthUnits);
  const double portraitFit = FitUnit(ink, paper.widthMm, paper.heightMm);
  const double landscapeFit = FitUnit(ink, paper.heightMm, paper.widthMm);
  if (unitMm > std::max(portraitFit, landscapeFit)) return std::nullopt;

  PatternLayout layout;
  const bool landscape = landscapeFit > portraitFit;
  layout.pageWidthMm = landscape ? paper.heightMm : paper.widthMm;
  layout.pageHeightMm = landscape ? paper.widthMm : paper.heightMm;
  layout.unitMm = unitMm;
  layout.lineWidthUnits = lineWidthUnits;
  // Centre the pattern across the page, and the pattern with its legend
  // below it from top to bottom.
  const double inkWidth = (ink.maxX - ink.minX) * unitMm;
  const double inkHeight = (ink.maxY - ink.minY) * unitMm;
  const double left = (layout.pageWidthMm - inkWidth) / 2;
  const double top = (layout.pageHeightMm - inkHeight - kLegendHeightMm) / 2;
  // The tracker counts y from the picture's bottom row, so model y points up
  // on paper: the printed pattern then turns the same way the camera sees it
  // instead of appearing mirrored.
  layout.offsetXMm = left - ink.minX * unitMm;
  layout.offsetYMm = top + ink.maxY * unitMm;
  layout.legendTopMm = top + inkHeight;
  return layout;
}

PageDrawing ComposePatternPage(const std::vector<PatternLine>& lines, const PatternLayout& layout,
                               const std::string& modelName) {
  PageDrawing page;
  page.widthMm = layout.pageWidthMm;
  page.heightMm = layout.pageHeightMm;
  std::string name = PrintableAscii(BaseName(modelName));
  if (name.size() > 60) name = name.substr(0, 57) + "...";  // keep the caption on the page
  page.title = "Vistaro pattern " + name;

  const double lineWidthMm = layout.lineWidthUnits * layout.unitMm;
  for (const PatternLine& l : lines) {
    page.strokes.push_back({layout.PageX(l.x1), layout.PageY(l.y1), layout.PageX(l.x2),
                            layout.PageY(l.y2), lineWidthMm, true});
  }

  // Scale bar: butt caps so the bar is exactly 100 mm from end tick to end
  // tick; a longer tick every 50 mm.
  const double centre = layout.pageWidthMm / 2;
  const double left = centre - kScaleBarMm / 2;
  const double barY = layout.legendTopMm + 8;
  page.strokes.push_back({left, barY, left + kScaleBarMm, barY, 0.3, false});
  for (int i = 0; i <= 10; ++i) {
    const double x = left + i * kScaleBarMm / 10;
    page.strokes.push_back({x, barY, x, barY + (i % 5 == 0 ? 3.0 : 2.0), 0.25, false});
  }
  const auto addText = [&page](double x, double y, double size, TextAnchor anchor,
                               const std::string& text) {
    page.texts.push_back({x, y, size, anchor, text});
  };
  addText(left, barY + 7, 3, TextAnchor::kMiddle, "0");
  addText(centre, barY + 7, 3, TextAnchor::kMiddle, "50");
  addText(left + kScaleBarMm, barY + 7, 3, TextAnchor::kMiddle, "100 mm");
  addText(centre, barY + 13, 3, TextAnchor::kMiddle,
          "1 model unit = " + Number(layout.unitMm, 4) + " mm, lines " +
              Number(layout.lineWidthUnits) + " units (" + Number(lineWidthMm) + " mm) wide");
  addText(centre, barY + 19, 3.5, TextAnchor::kMiddle,
          name + ": " + std::to_string(lines.size()) + (lines.size() == 1 ? " line" : " lines"));
  addText(centre, barY + 25, 3.5, TextAnchor::kMiddle, "Print at 100% / actual size, no scaling");
  return page;
}

std::string SvgDocument(const PageDrawing& page) {
  const std::string width = Number(page.widthMm);
  const std::string height = Number(page.heightMm);
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // Width and height in mm and a viewBox of the same numbers: one user unit
  // is one millimetre on paper.
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + width +
         "mm\" height=\"" + height + "mm\" viewBox=\"0 0 " + width + " " + height + "\">\n";
  out += "<title>" + XmlText(page.title) + "</title>\n";
  // Paint and stroke are spelt out on every element: some renderers do not
  // apply the SVG defaults.
  out += "<rect x=\"0\" y=\"0\" width=\"" + width + "\" height=\"" + height +
         "\" fill=\"white\" stroke=\"none\"/>\n";
  for (const PageStroke& s : page.strokes) {
    out += "<line x1=\"" + Number(s.x1) + "\" y1=\"" + Number(s.y1) + "\" x2=\"" + Number(s.x2) +
           "\" y2=\"" + Number(s.y2) + "\" stroke=\"black\" stroke-width=\"" + Number(s.widthMm) +
           "\" stroke-linecap=\"" + (s.squareCaps ? "square" : "butt") + "\"/>\n";
  }
  for (const PageText& t : page.texts) {
    out += "<text x=\"" + Number(t.x) + "\" y=\"" + Number(t.y) +
           "\" font-family=\"Helvetica, Arial, sans-serif\" font-size=\"" + Number(t.sizeMm) +
           "\" fill=\"black\" stroke=\"none\"" +
           (t.anchor == TextAnchor::kMiddle ? " text-anchor=\"middle\"" : "") + ">" +
           XmlText(t.text) + "</text>\n";
  }
  out += "</svg>\n";
  return out;
}

std::string PdfDocument(const PageDrawing& page) {
  // PDF measures in points from the bottom-left corner.
  const auto px = [](double xMm) { return Number(xMm * kPointsPerMm); };
  const auto py = [&page](double yMm) { return Number((page.heightMm - yMm) * kPointsPerMm); };

  std::string content = "q\n0 G\n";
  double width = -1;
  int cap = -1;
  for (const PageStroke& s : page.strokes) {
    if (s.widthMm != width) {
      width = s.widthMm;
      content += Number(width * kPointsPerMm) + " w\n";
    }
    const int strokeCap = s.squareCaps ? 2 : 0;  // 2: projecting square cap
    if (strokeCap != cap) {
      cap = strokeCap;
      content += std::to_string(cap) + " J\n";
    }
    content += px(s.x1) + " " + py(s.y1) + " m " + px(s.x2) + " " + py(s.y2) + " l S\n";
  }
  content += "Q\n0 g\n";
  for (const PageText& t : page.texts) {
    const double size = t.sizeMm * kPointsPerMm;
    const double shift = t.anchor == TextAnchor::kMiddle ? HelveticaWidth(t.text, size) / 2 : 0;
    content += "BT /F1 " + Number(size) + " Tf " + Number(t.x * kPointsPerMm - shift) + " " +
               py(t.y) + " Td " + PdfString(t.text) + " Tj ET\n";
  }

  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(page.widthMm * kPointsPerMm, 2) +
          " " + Number(page.heightMm * kPointsPerMm, 2) +
          "] /Resources << /Font << /F1 4 0 R >> >> /Contents 5 0 R >>",
      // One of the standard fonts every PDF reader has, so nothing is embedded.
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Title " + PdfString(page.title) + " /Producer (vistaro-pattern) >>",
  };
  // The comment of high bytes marks the file as binary for transfer tools.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (const size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);  // 20 bytes each
    out += entry;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R /Info 6 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}
