// The printable pattern page: model reading, fitting the paper, and the SVG
// and PDF files read back as a printer would place them.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "tests/scratch_folder.h"
#include "tools/pattern/pattern_document.h"

namespace {

// Builds pattern pages from small line lists, writes them as SVG and PDF, and parses the text back
// into one PrintedPage form, so the same millimetre expectations serve both formats. Compose runs
// layout and then composition; Printed picks a writer with its matching reader. The readers are no
// general parsers: they lean on the writers' habits, such as square caps marking pattern strokes
// and the first PDF stream holding the page. Other tests look at the raw PDF bytes, at the largest
// scale that fits the paper, and at the model reader, which is fed through scratch files.
constexpr double kPointsPerMm = 72.0 / 25.4;
constexpr double kTolMm = 0.002;  // both writers round to 1/1000 of their unit

// A pattern stroke as printed: millimetres from the page's bottom-left corner,
// y up.
struct PrintedLine {
  double x1, y1, x2, y2, widthMm;
};

struct PrintedPage {
  double widthMm = 0, heightMm = 0;
  std::vector<PrintedLine> pattern;  // the square-capped strokes, in file order
};

// Keyed by attribute name, so a name that appeared twice in one element would keep its last value.
// The strings are copied out, so the result may outlive the element text.
std::map<std::string, std::string> Attributes(const std::string& element) {
  std::map<std::string, std::string> attributes;
  // The backslash before the last quote is for C++, not for the regex: a bare quote after the
  // closing parenthesis would end the raw string there.
  static const std::regex attribute(R"(([\w-]+)="([^"]*)\")");
  for (std::sregex_iterator it(element.begin(), element.end(), attribute), end; it != end; ++it) {
    attributes[(*it)[1]] = (*it)[2];
  }
  return attributes;
}

PrintedPage ReadSvg(const std::string& svg) {
  PrintedPage page;
  std::smatch root;
  // EXPECT rather than ASSERT, because ASSERT returns without a value and does not compile in a
  // function that returns one. With no match, the at() calls below throw, which still fails the
  // test.
  EXPECT_TRUE(std::regex_search(svg, root, std::regex("<svg [^>]*>")));
  const auto svgAttributes = Attributes(root.str());
  // stod stops at the first character that is not part of the number, so "297mm" gives 297. The
  // unit is therefore checked separately below.
  page.widthMm = std::stod(svgAttributes.at("width"));
  page.heightMm = std::stod(svgAttributes.at("height"));
  // One user unit must be one millimetre.
  std::istringstream viewBox(svgAttributes.at("viewBox"));
  // An empty viewBox leaves these values untouched, and the -1 then fails the checks for zero.
  double x = -1, y = -1, w = 0, h = 0;
  viewBox >> x >> y >> w >> h;
  EXPECT_EQ(svgAttributes.at("width").substr(svgAttributes.at("width").size() - 2), "mm");
  EXPECT_EQ(svgAttributes.at("height").substr(svgAttributes.at("height").size() - 2), "mm");
  EXPECT_DOUBLE_EQ(x, 0);
  EXPECT_DOUBLE_EQ(y, 0);
  EXPECT_DOUBLE_EQ(w, page.widthMm);
  EXPECT_DOUBLE_EQ(h, page.heightMm);

  static const std::regex lineElement("<line [^>]*>");
  for (std::sregex_iterator it(svg.begin(), svg.end(), lineElement), end; it != end; ++it) {
    const auto a = Attributes(it->str());
    if (a.at("stroke-linecap") != "square") continue;
    // SVG measures y downwards from the top edge, so it is turned over here: y 30 on a page 210 mm
    // high becomes 180 from the bottom.
    page.pattern.push_back({std::stod(a.at("x1")), page.heightMm - std::stod(a.at("y1")),
                            std::stod(a.at("x2")), page.heightMm - std::stod(a.at("y2")),
                            std::stod(a.at("stroke-width"))});
  }
  return page;
}

// Interprets the few path operators the writer uses; text is skipped.
PrintedPage ReadPdf(const std::string& pdf) {
  PrintedPage page;
  std::smatch box;
  EXPECT_TRUE(std::regex_search(pdf, box, std::regex(R"(/MediaBox \[0 0 ([\d.]+) ([\d.]+)\])")));
  page.widthMm = std::stod(box[1]) / kPointsPerMm;
  page.heightMm = std::stod(box[2]) / kPointsPerMm;

  // The 7 is the length of "stream\n", so start is the first byte of the data. The data has to be
  // plain text, as it is split at white space next.
  const size_t start = pdf.find("stream\n") + 7;
  std::istringstream content(pdf.substr(start, pdf.find("endstream") - start));
  std::vector<double> operands;
  double width = 0, mx = 0, my = 0;
  int cap = 0;
  bool inText = false;
  // PDF operators follow their operands, so numbers are collected until an operator arrives. Width
  // and cap are drawing state and hold for later strokes until they are set again.
  for (std::string token; content >> token;) {
    if (token == "BT") inText = true;
    if (token == "ET") inText = false;
    if (inText) continue;
    if (token == "w") {
      width = operands.back() / kPointsPerMm;
    } else if (token == "J") {
      cap = static_cast<int>(operands.back());
    } else if (token == "m") {
      mx = operands[operands.size() - 2] / kPointsPerMm;
      my = operands.back() / kPointsPerMm;
    } else if (token == "l" && cap == 2) {
      // Cap style 2 is PDF's projecting square, the counterpart of "square" in the SVG. The start
      // point is not moved on afterwards, so each stroke has to come as its own m and l pair.
      page.pattern.push_back({mx, my, operands[operands.size() - 2] / kPointsPerMm,
                              operands.back() / kPointsPerMm, width});
    } else if (std::isdigit(static_cast<unsigned char>(token[0])) || token[0] == '-') {
      operands.push_back(std::stod(token));
      // Skips the clearing below: in "10 20 m" both numbers must still be there when m is reached.
      continue;
    }
    // Operators that are not interpreted also drop their operands, so these cannot leak into the
    // next stroke.
    operands.clear();
  }
  return page;
}

PrintedPage Printed(const std::string& format, const PageDrawing& page) {
  return format == "pdf" ? ReadPdf(PdfDocument(page)) : ReadSvg(SvgDocument(page));
}

PageDrawing Compose(const std::vector<PatternLine>& lines, const Paper& paper, double unitMm,
                    double lineWidthUnits = 1.5) {
  const auto layout = LayOutPattern(lines, paper, unitMm, lineWidthUnits);
  EXPECT_TRUE(layout.has_value());
  // A failed layout has already been reported above; the empty page lets the caller's own checks
  // fail instead of dereferencing an empty optional.
  return layout ? ComposePatternPage(lines, *layout, "test.mdl") : PageDrawing{};
}

// Outline of a w x h model, like the shipped one.
std::vector<PatternLine> Frame(float w, float h) {
  return {{0, 0, w, 0}, {0, h, w, h}, {0, 0, 0, h}, {w, 0, w, h}};
}

// Follows the file as a PDF reader does, from the end: startxref gives the table's offset, and
// each table entry gives the offset of one object.
TEST(PatternPdf, XrefOffsetsPointAtTheirObjects) {
  // Brackets and a backslash in the name go into the PDF's string syntax.
  auto lines = Frame(200, 150);
  const auto layout = LayOutPattern(lines, *PaperNamed("a4"), 1, 1.5);
  ASSERT_TRUE(layout);
  const std::string pdf = PdfDocument(ComposePatternPage(lines, *layout, "odd (name)\\x.mdl"));

  // rfind with position 0 can match only at the very start, so this is a prefix test.
  ASSERT_EQ(pdf.rfind("%PDF-1.4\n", 0), 0u);
  ASSERT_EQ(pdf.substr(pdf.size() - 6), "%%EOF\n");
  std::smatch tail;
  ASSERT_TRUE(std::regex_search(pdf, tail, std::regex(R"(startxref\n(\d+)\n%%EOF\n$)")));
  const size_t xref = std::stoul(tail[1]);
  ASSERT_EQ(pdf.compare(xref, 7, "xref\n0 "), 0);

  size_t pos = xref + 7;
  const int count = std::stoi(pdf.substr(pos));
  pos = pdf.find('\n', pos) + 1;
  ASSERT_GE(count, 6);
  EXPECT_EQ(pdf.substr(pos, 20), "0000000000 65535 f \n");
  for (int i = 1; i < count; ++i) {
    // Entries are exactly 20 bytes, line end included, so entry 3 begins 60 bytes after pos. Its
    // first ten digits are the object's byte offset.
    const std::string entry = pdf.substr(pos + 20 * i, 20);
    ASSERT_EQ(entry.substr(10), " 00000 n \n") << "entry " << i;
    const std::string header = std::to_string(i) + " 0 obj\n";
    EXPECT_EQ(pdf.substr(std::stoul(entry.substr(0, 10)), header.size()), header);
  }
  // With a count too small, a leftover entry would stand here instead of the trailer.
  const std::string trailer = pdf.substr(pos + 20 * count);
  EXPECT_EQ(trailer.rfind("trailer\n<< /Size " + std::to_string(count) + " ", 0), 0u) << trailer;

  std::smatch length;
  ASSERT_TRUE(std::regex_search(pdf, length, std::regex(R"(/Length (\d+) >>\nstream\n)")));
  // The match ends with the newline after "stream", so this is the first data byte. Length must
  // not count the newline before "endstream".
  const size_t data = length.position(0) + length.length(0);
  EXPECT_EQ(pdf.substr(data + std::stoul(length[1]), 10), "\nendstream");
}

struct PaperCase {
  const char* paper;
  float modelWidth, modelHeight;
  double widthPt, heightPt;  // expected MediaBox
};

void PrintTo(const PaperCase& c, std::ostream* os) {
  *os << c.paper << " " << c.modelWidth << "x" << c.modelHeight;
}

class PatternPaper : public testing::TestWithParam<PaperCase> {};

TEST_P(PatternPaper, PageIsThePaperInTheOrientationThatFits) {
  const PaperCase& c = GetParam();
  const PageDrawing page = Compose(Frame(c.modelWidth, c.modelHeight), *PaperNamed(c.paper), 1.0);
  std::smatch box;
  const std::string pdf = PdfDocument(page);
  ASSERT_TRUE(std::regex_search(pdf, box, std::regex(R"(/MediaBox \[0 0 ([\d.]+) ([\d.]+)\])")));
  // The expected sizes are rounded to 0.01 pt: 210 mm is 595.2756 pt against the 595.28 listed,
  // 0.0044 off and within the tolerance.
  EXPECT_NEAR(std::stod(box[1]), c.widthPt, 0.006);
  EXPECT_NEAR(std::stod(box[2]), c.heightPt, 0.006);
  const PrintedPage svg = ReadSvg(SvgDocument(page));
  EXPECT_NEAR(svg.widthMm * kPointsPerMm, c.widthPt, 0.006);
  EXPECT_NEAR(svg.heightMm * kPointsPerMm, c.heightPt, 0.006);
}

INSTANTIATE_TEST_SUITE_P(Papers, PatternPaper,
                         testing::Values(PaperCase{"a4", 200, 150, 841.89, 595.28},
                                         PaperCase{"a4", 150, 200, 595.28, 841.89},
                                         PaperCase{"letter", 200, 150, 792, 612},
                                         PaperCase{"Letter", 150, 200, 612, 792}),
                         [](const testing::TestParamInfo<PaperCase>& info) {
                           const PaperCase& c = info.param;
                           // The suffix keeps the names unique, which GoogleTest requires, as "a4"
                           // is listed twice.
                           return std::string(c.paper) +
                                  (c.modelWidth > c.modelHeight ? "_wide" : "_tall");
                         });

class PatternGeometry : public testing::TestWithParam<std::tuple<std::string, double>> {};

TEST_P(PatternGeometry, LinesAreTrueToScaleWithModelYUp) {
  const auto& [format, unit] = GetParam();
  // Two 100-unit horizontals 60 units apart, joined on the left.
  const std::vector<PatternLine> lines = {{0, 0, 100, 0}, {0, 60, 100, 60}, {0, 0, 0, 60}};
  const PrintedPage page = Printed(format, Compose(lines, *PaperNamed("a4"), unit));
  // ASSERT, because the indexing below needs three strokes; it also relies on strokes being
  // written in the order of the model's lines.
  ASSERT_EQ(page.pattern.size(), 3u);
  const PrintedLine& low = page.pattern[0];
  const PrintedLine& high = page.pattern[1];
  const PrintedLine& join = page.pattern[2];

  EXPECT_NEAR(low.x2 - low.x1, 100 * unit, kTolMm);  // left to right, not mirrored
  EXPECT_NEAR(low.y2, low.y1, kTolMm);
  EXPECT_NEAR(high.x2 - high.x1, 100 * unit, kTolMm);
  EXPECT_NEAR(high.y1 - low.y1, 60 * unit, kTolMm);  // higher model y is higher on paper
  EXPECT_NEAR(join.x1, low.x1, kTolMm);
  EXPECT_NEAR(join.y2 - join.y1, 60 * unit, kTolMm);
  for (const PrintedLine& l : page.pattern)
    EXPECT_NEAR(l.widthMm, 1.5 * unit, kTolMm);
  EXPECT_NEAR((low.x1 + low.x2) / 2, page.widthMm / 2, kTolMm);  // centred across
}

INSTANTIATE_TEST_SUITE_P(FormatsAndUnits, PatternGeometry,
                         testing::Combine(testing::Values("svg", "pdf"),
                                          testing::Values(1.0, 0.75)),
                         [](const testing::TestParamInfo<PatternGeometry::ParamType>& info) {
                           const double unit = std::get<1>(info.param);
                           // Test names may not contain a dot, so 0.75 is written as
                           // "unit75percent".
                           return std::get<0>(info.param) + "_unit" +
                                  std::to_string(static_cast<int>(unit * 100)) + "percent";
                         });

TEST(PatternLayout, LargestUnitIsWhereThePatternStopsFitting) {
  const Paper a4 = *PaperNamed("a4");
  // The shapes range from 4:3 to long and thin both ways, so that either side of the paper can be
  // the one that limits the scale.
  for (const auto& lines : {Frame(200, 150), Frame(400, 300), Frame(30, 500), Frame(500, 30)}) {
    const double largest = LargestUnitMm(lines, a4, 1.5);
    ASSERT_GT(largest, 0);
    EXPECT_FALSE(LayOutPattern(lines, a4, largest * 1.001, 1.5));
    const auto layout = LayOutPattern(lines, a4, largest, 1.5);
    ASSERT_TRUE(layout);
    // Every stroke, with its square caps, stays on the page clear of the edge.
    const PageDrawing page = ComposePatternPage(lines, *layout, "test.mdl");
    for (const PageStroke& s : page.strokes) {
      // A square cap reaches half the stroke's width past its end point. Added to that is a 10 mm
      // margin less 0.01 for rounding: a stroke 1.5 mm wide needs 10.74.
      const double reach = s.widthMm / 2 + 9.99;
      for (const double x : {s.x1, s.x2}) {
        EXPECT_GE(x, reach);
        EXPECT_LE(x, page.widthMm - reach);
      }
      for (const double y : {s.y1, s.y2}) {
        EXPECT_GE(y, reach);
        EXPECT_LE(y, page.heightMm - reach);
      }
    }
    for (const PageText& t : page.texts)
      EXPECT_LE(t.y, page.heightMm - 10);
  }
  // The shipped model's size fits A4 at the default 1 mm per unit.
  EXPECT_GE(LargestUnitMm(Frame(200, 150), a4, 1.5), 1.0);
}

struct ModelCase {
  const char* name;
  std::string text;
  const char* error;  // nullptr: reads
  size_t lines;
};

// Writes the count line and exactly that many records, so a refusal of 501 can only come from the
// limit and not from missing lines.
std::string Repeat(int count, const std::string& record) {
  std::string text = std::to_string(count) + "\n";
  for (int i = 0; i < count; ++i)
    text += record;
  return text;
}

void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << c.name;
}

class PatternModel : public testing::TestWithParam<ModelCase> {};

TEST_P(PatternModel, ReadsOrNamesTheProblem) {
  const ModelCase& c = GetParam();
  const std::string path = ScratchPath(std::string("pattern_") + c.name + ".mdl");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << c.text;
  std::vector<PatternLine> lines;
  std::string error;
  const bool ok = ReadPatternModel(path, &lines, &error);
  // Removed before the checks, so a failing case leaves no file behind.
  std::remove(path.c_str());
  if (!c.error) {
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(lines.size(), c.lines);
  } else {
    EXPECT_FALSE(ok);
    EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// 500 and 501 lines pin the limit from both sides. In "partial" the second record has three of its
// four numbers and must not count as complete.
INSTANTIATE_TEST_SUITE_P(
    Files, PatternModel,
    testing::Values(ModelCase{"good", "2\n0 0 10 0\n0 0 0 10.5\ntrailing words\n", nullptr, 2},
                    ModelCase{"most", Repeat(500, "0 0 1 0\n"), nullptr, 500},
                    ModelCase{"empty", "", "no line count", 0},
                    ModelCase{"words", "seven\n", "no line count", 0},
                    ModelCase{"zero", "0\n", "line count 0", 0},
                    ModelCase{"negative", "-2\n0 0 1 1\n", "line count -2", 0},
                    ModelCase{"toomany", Repeat(501, "0 0 1 0\n"), "line count 501", 0},
                    ModelCase{"short", "3\n0 0 1 1\n", "only 1 complete", 0},
                    ModelCase{"partial", "2\n0 0 1 1\n5 5 6\n", "only 1 complete", 0},
                    ModelCase{"infinite", "1\n0 0 inf 1\n", "not a finite", 0}),
    [](const testing::TestParamInfo<ModelCase>& info) { return std::string(info.param.name); });

TEST(PatternModelFile, MissingFileIsNamed) {
  std::vector<PatternLine> lines;
  std::string error;
  const std::string path = ScratchPath("pattern_absent.mdl");
  EXPECT_FALSE(ReadPatternModel(path, &lines, &error));
  // The whole message is compared, including the system's own text for a missing file.
  EXPECT_EQ(error, path + ": cannot read the line model: No such file or directory");
}

}  // namespace
