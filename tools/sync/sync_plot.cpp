/*
 * Draws a sync result as SVG text or as a PNG. Both entry points start from MakeLayout, which
 * turns ticks and pair offsets into picture coordinates and finds the axis ranges, so the two
 * pictures share one geometry. The SVG is then written as text elements, while the PNG is drawn
 * dot by dot into a Raster, compressed with zlib and wrapped in chunks. The result is only read
 * and nothing is kept between calls.
 */
#include "tools/sync/sync_plot.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 900, kHeight = 600;
constexpr int kLeftMargin = 70, kRightMargin = 20;
// Two panels, top and bottom, in picture rows.
constexpr int kTopPanel[2] = {30, 330};
constexpr int kBottomPanel[2] = {380, 560};

struct Colour {
  uint8_t r, g, b;
};
constexpr Colour kLeftColour = {31, 119, 180}, kRightColour = {214, 39, 40};
constexpr Colour kAxisColour = {90, 90, 90};

struct PlotPoint {
  double x, y;
};

// The two panels' data, already in picture coordinates.
struct Layout {
  // Unread frames have no point here, so an index into left or right is not a frame number.
  std::vector<PlotPoint> left, right, offsets;
  double frameMax = 1, secondsMin = 0, secondsMax = 1, offsetMin = -1, offsetMax = 1;
};

// Frame 0 lands on the left edge at 70 and frameMax on the right edge at 70 + 810 = 880; frameMax
// must not be zero.
double MapX(double frame, double frameMax) {
  return kLeftMargin + frame / frameMax * (kWidth - kLeftMargin - kRightMargin);
}

// Picture rows grow downwards, so the scaled value is subtracted from the panel's bottom row: in
// the top panel low maps to 330, high to 30 and the middle to 180. high must differ from low.
double MapY(double value, double low, double high, const int (&panel)[2]) {
  return panel[1] - (value - low) / (high - low) * (panel[1] - panel[0]);
}

Layout MakeLayout(const SyncResult& result) {
  Layout layout;
  const SideAnalysis& l = result.left.analysis;
  const SideAnalysis& r = result.right.analysis;
  // At least 1, so that MapX has a divisor even when both sides hold one frame or none.
  layout.frameMax = std::max({1, l.frames - 1, r.frames - 1});
  // Counter time in seconds, the right side shifted to the left's unwrapping.
  const auto seconds = [](const SideAnalysis& side, long long shift, std::vector<double>* out) {
    for (long long t : side.ticks) {
      // A frame without a reading is kept as NaN so that positions in the list stay frame numbers.
      // For the others, 150 ticks with a shift of 10000 give 10150 * 20 / 1000 = 203 s.
      out->push_back(t == kNoTicks ? std::nan("") : (t + shift) * kCounterTickMs / 1000);
    }
  };
  std::vector<double> ls, rs;
  seconds(l, 0, &ls);
  seconds(r, result.pairing.rightShift, &rs);
  bool any = false;
  for (const auto* v : {&ls, &rs}) {
    for (double s : *v) {
      if (std::isnan(s)) continue;
      // The first reading replaces the default range; otherwise 0 and 1 would always be on the
      // axis.
      layout.secondsMin = any ? std::min(layout.secondsMin, s) : s;
      layout.secondsMax = any ? std::max(layout.secondsMax, s) : s;
      any = true;
    }
  }
  // Equal readings would leave a range of zero for MapY to divide by.
  if (layout.secondsMax <= layout.secondsMin) layout.secondsMax = layout.secondsMin + 1;
  for (const FramePair& p : result.pairing.pairs) {
    if (p.right < 0) continue;
    // The range starts at -1..1 and only widens, so zero stays in view: a single offset of 12 ms
    // gives -1..17.
    layout.offsetMin = std::min(layout.offsetMin, p.offsetMs - 5);
    layout.offsetMax = std::max(layout.offsetMax, p.offsetMs + 5);
  }
  const auto place = [&](const std::vector<double>& s, std::vector<PlotPoint>* out) {
    for (size_t i = 0; i < s.size(); ++i) {
      // Skipping the frame makes the line run straight from the reading before to the one after.
      if (std::isnan(s[i])) continue;
      out->push_back({MapX(static_cast<double>(i), layout.frameMax),
                      MapY(s[i], layout.secondsMin, layout.secondsMax, kTopPanel)});
    }
  };
  place(ls, &layout.left);
  place(rs, &layout.right);
  for (const FramePair& p : result.pairing.pairs) {
    if (p.right < 0) continue;
    layout.offsets.push_back({MapX(p.left, layout.frameMax),
                              MapY(p.offsetMs, layout.offsetMin, layout.offsetMax, kBottomPanel)});
  }
  return layout;
}

std::string Number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

std::string SvgColour(Colour c) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", c.r, c.g, c.b);
  return buffer;
}

std::string Polyline(const std::vector<PlotPoint>& points, Colour colour) {
  std::string out =
      "<polyline fill=\"none\" stroke-width=\"1.2\" stroke=\"" + SvgColour(colour) + "\" points=\"";
  for (const PlotPoint& p : points)
    out += Number(p.x) + "," + Number(p.y) + " ";
  return out + "\"/>\n";
}

// A PNG picture: RGB rows, drawn into, then stored (zlib for the pixels,
// CRC-32 for the chunks).
struct Raster {
  std::vector<uint8_t> rgb = std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 3, 255);
  void Dot(int x, int y, Colour c) {
    // Dots outside the picture are dropped, so callers need not clip.
    if (x < 0 || y < 0 || x >= kWidth || y >= kHeight) return;
    uint8_t* p = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
    p[0] = c.r;
    p[1] = c.g;
    p[2] = c.b;
  }
  void Line(PlotPoint a, PlotPoint b, Colour c) {
    // One step more than the longer span, so neighbouring dots are at most a pixel apart and
    // coincident points still give a divisor. Spans of 3 and 10 make 11 steps and 12 dots.
    const int steps = static_cast<int>(std::max(std::fabs(b.x - a.x), std::fabs(b.y - a.y))) + 1;
    for (int i = 0; i <= steps; ++i) {
      const double t = static_cast<double>(i) / steps;
      Dot(static_cast<int>(std::lround(a.x + t * (b.x - a.x))),
          static_cast<int>(std::lround(a.y + t * (b.y - a.y))), c);
    }
  }
};

void AppendChunk(std::string* png, const char* type, const std::string& data) {
  // PNG counts only the data in a chunk's length; the type is left out here but included in the
  // CRC below.
  const uint32_t length = static_cast<uint32_t>(data.size());
  for (int shift = 24; shift >= 0; shift -= 8)
    *png += static_cast<char>((length >> shift) & 0xff);
  const std::string body = std::string(type, 4) + data;
  *png += body;
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int shift = 24; shift >= 0; shift -= 8)
    *png += static_cast<char>((crc >> shift) & 0xff);
}

std::string BigEndian(uint32_t v) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>((v >> shift) & 0xff);
  return out;
}

}  // namespace

std::string SyncPlotSvg(const SyncResult& result) {
  const Layout layout = MakeLayout(result);
  const std::string axis = SvgColour(kAxisColour);
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
                    "\" height=\"" + std::to_string(kHeight) +
                    "\" font-family=\"sans-serif\" font-size=\"12\">\n"
                    "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
  for (const auto& panel : {kTopPanel, kBottomPanel}) {
    out += "<rect fill=\"none\" stroke=\"" + axis + "\" x=\"" + std::to_string(kLeftMargin) +
           "\" y=\"" + std::to_string(panel[0]) + "\" width=\"" +
           std::to_string(kWidth - kLeftMargin - kRightMargin) + "\" height=\"" +
           std::to_string(panel[1] - panel[0]) + "\"/>\n";
  }
  const auto text = [&](double x, double y, const std::string& s, const char* anchor) {
    out += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" text-anchor=\"" + anchor + "\">" +
           s + "</text>\n";
  };
  text(kLeftMargin, 20, "counter time (s) against frame: left blue, right red", "start");
  // The high end is labelled at the panel's top and the low end at its bottom, matching MapY.
  text(kLeftMargin - 4, kTopPanel[0] + 12, Number(layout.secondsMax), "end");
  text(kLeftMargin - 4, kTopPanel[1], Number(layout.secondsMin), "end");
  text(kLeftMargin, kBottomPanel[0] - 8, "offset right - left (ms) against left frame", "start");
  text(kLeftMargin - 4, kBottomPanel[0] + 12, Number(layout.offsetMax), "end");
  text(kLeftMargin - 4, kBottomPanel[1], Number(layout.offsetMin), "end");
  text(kLeftMargin, kBottomPanel[1] + 16, "0", "middle");
  text(kWidth - kRightMargin, kBottomPanel[1] + 16, Number(layout.frameMax), "end");
  out += Polyline(layout.left, kLeftColour);
  out += Polyline(layout.right, kRightColour);
  for (const PlotPoint& p : layout.offsets) {
    out += "<circle r=\"1.5\" fill=\"" + SvgColour(kLeftColour) + "\" cx=\"" + Number(p.x) +
           "\" cy=\"" + Number(p.y) + "\"/>\n";
  }
  return out + "</svg>\n";
}

std::string SyncPlotPng(const SyncResult& result) {
  const Layout layout = MakeLayout(result);
  Raster raster;
  for (const auto& panel : {kTopPanel, kBottomPanel}) {
    const double x0 = kLeftMargin, x1 = kWidth - kRightMargin;
    raster.Line({x0, double(panel[0])}, {x1, double(panel[0])}, kAxisColour);
    raster.Line({x0, double(panel[1])}, {x1, double(panel[1])}, kAxisColour);
    raster.Line({x0, double(panel[0])}, {x0, double(panel[1])}, kAxisColour);
    raster.Line({x1, double(panel[0])}, {x1, double(panel[1])}, kAxisColour);
  }
  const auto polyline = [&](const std::vector<PlotPoint>& points, Colour c) {
    for (size_t i = 1; i < points.size(); ++i)
      raster.Line(points[i - 1], points[i], c);
  };
  polyline(layout.left, kLeftColour);
  polyline(layout.right, kRightColour);
  for (const PlotPoint& p : layout.offsets) {
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx)
        raster.Dot(static_cast<int>(p.x) + dx, static_cast<int>(p.y) + dy, kLeftColour);
    }
  }
  // Each row starts with filter type 0 (none).
  std::vector<uint8_t> rows;
  // Each row takes 1 + 900 * 3 = 2701 bytes.
  rows.reserve(static_cast<size_t>(kHeight) * (kWidth * 3 + 1));
  for (int y = 0; y < kHeight; ++y) {
    rows.push_back(0);
    const uint8_t* row = &raster.rgb[static_cast<size_t>(y) * kWidth * 3];
    rows.insert(rows.end(), row, row + kWidth * 3);
  }
  // compressBound gives the room for the worst case; compress2 then sets size to the bytes really
  // written, which is where the IDAT data is cut off.
  uLongf size = compressBound(static_cast<uLong>(rows.size()));
  std::vector<uint8_t> packed(size);
  if (compress2(packed.data(), &size, rows.data(), static_cast<uLong>(rows.size()), 6) != Z_OK)
    return {};
  std::string png = "\x89PNG\r\n\x1a\n";
  // The length 5 is passed because the last header bytes include zeros, at which a plain C string
  // would end.
  AppendChunk(&png, "IHDR",
              BigEndian(kWidth) + BigEndian(kHeight) + std::string("\x08\x02\0\0\0", 5));
  AppendChunk(&png, "IDAT", std::string(packed.begin(), packed.begin() + size));
  AppendChunk(&png, "IEND", "");
  return png;
}
