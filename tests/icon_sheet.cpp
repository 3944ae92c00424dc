// Renders every toolbar icon onto one PPM contact sheet, four times enlarged
// with its real size beside it, so the art can be looked at without the GUI.
// Usage: icon_sheet [output.ppm]
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/toolbar_icons.h"

namespace {

// Paints every icon into one in-memory RGB buffer, a grid of fixed-size cells six to a row, and
// then writes that buffer out in one piece as a binary PPM. For each icon, ParsePalette turns the
// palette's text into colours and IconPixels supplies the palette indices. Each index is looked up
// once and painted twice, as a kScale-square block and as a single pixel of the real-size copy.
// The exit status is 1 when the output cannot be written.
constexpr int kScale = 4;
constexpr int kColumns = 6;
constexpr int kPad = 8;
constexpr int kCellWidth = kIconSize * kScale + kPad + kIconSize + kPad;
constexpr int kCellHeight = kIconSize * kScale + kPad;
constexpr unsigned char kBackgroundGrey = 200;  // stands in for "BGCOLOR"
constexpr unsigned char kSheetGrey = 255;       // between the cells

// The sheet is written to the file as raw bytes, so this must stay exactly three bytes, in red,
// green, blue order.
struct Rgb {
  unsigned char r, g, b;
};

std::map<int, Rgb> ParsePalette(const IconArt& icon) {
  std::map<int, Rgb> colours;
  for (const PaletteEntry& entry : icon.palette) {
    if (std::string(entry.second) == "BGCOLOR") {
      colours[entry.first] = {kBackgroundGrey, kBackgroundGrey, kBackgroundGrey};
      continue;
    }
    // The channels are read as int because extracting into an unsigned char would take one
    // character, not a number.
    std::istringstream in(entry.second);
    int r = 0, g = 0, b = 0;
    in >> r >> g >> b;
    colours[entry.first] = {static_cast<unsigned char>(r), static_cast<unsigned char>(g),
                            static_cast<unsigned char>(b)};
  }
  return colours;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outPath = argc > 1 ? argv[1] : "icon_sheet.ppm";
  const std::vector<IconArt>& icons = ToolbarIconArt();
  // Rounds up so a partly filled last row gets its space: 7 icons give (7 + 5) / 6 = 2 rows.
  const int rows = (static_cast<int>(icons.size()) + kColumns - 1) / kColumns;
  const int width = kColumns * kCellWidth + kPad;
  const int height = rows * kCellHeight + kPad;
  std::vector<Rgb> sheet(static_cast<size_t>(width) * height, {kSheetGrey, kSheetGrey, kSheetGrey});

  for (size_t i = 0; i < icons.size(); ++i) {
    const std::map<int, Rgb> colours = ParsePalette(icons[i]);
    const std::vector<uint8_t> pixels = IconPixels(icons[i]);
    const int left = kPad + static_cast<int>(i % kColumns) * kCellWidth;
    const int top = kPad + static_cast<int>(i / kColumns) * kCellHeight;
    for (int y = 0; y < kIconSize; ++y) {
      for (int x = 0; x < kIconSize; ++x) {
        const auto found = colours.find(pixels[y * kIconSize + x]);
        // Magenta marks an index the palette does not hold.
        const Rgb colour = found != colours.end() ? found->second : Rgb{255, 0, 255};
        for (int dy = 0; dy < kScale; ++dy)
          for (int dx = 0; dx < kScale; ++dx)
            sheet[(top + y * kScale + dy) * width + left + x * kScale + dx] = colour;
        sheet[(top + y) * width + left + kIconSize * kScale + kPad + x] = colour;
      }
    }
  }

  std::ofstream out(outPath, std::ios::binary);
  out << "P6\n" << width << ' ' << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(sheet.data()),
            static_cast<std::streamsize>(sheet.size() * 3));
  // A failed open also leaves the stream in a failed state, so this catches an unusable path too.
  if (!out) {
    std::fprintf(stderr, "icon_sheet: cannot write %s\n", outPath.c_str());
    return 1;
  }
  std::printf("%s: %zu icons\n", outPath.c_str(), icons.size());
  return 0;
}
