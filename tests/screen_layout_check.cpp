// Checks the main window's layout on an X screenshot (8-bit PPM):
//   screen_layout_check SHOT.ppm X Y WIDTH HEIGHT
// (the window's rectangle). The four picture canvases are black before any
// frame: two rows of two 320 x 240 black areas 5 pixels apart, with the
// middle row between them, the toolbars above and the status line below.
// Prints what it found; exit 0 when the layout holds.
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: screen_layout_check SHOT.ppm X Y WIDTH HEIGHT\n");
    return 2;
  }
  std::FILE* f = std::fopen(argv[1], "rb");
  int w = 0, h = 0, maxValue = 0;
  if (!f || std::fscanf(f, "P6 %d %d %d", &w, &h, &maxValue) != 3 || maxValue != 255) return 2;
  std::fgetc(f);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  if (std::fread(rgb.data(), 1, rgb.size(), f) != rgb.size()) return 2;
  std::fclose(f);
  const int wx = std::atoi(argv[2]), wy = std::atoi(argv[3]);
  const int ww = std::atoi(argv[4]), wh = std::atoi(argv[5]);
  const auto black = [&](int x, int y) {
    const unsigned char* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
    return p[0] < 16 && p[1] < 16 && p[2] < 16;
  };

  // Rows of the window showing exactly two black runs of 320 pixels, 5 apart.
  std::vector<int> leftX(wh, -1);
  for (int y = 0; y < wh; ++y) {
    std::vector<std::pair<int, int>> runs;  // start, length
    for (int x = 0; x < ww;) {
      if (!black(wx + x, wy + y)) {
        ++x;
        continue;
      }
      const int start = x;
      while (x < ww && black(wx + x, wy + y))
        ++x;
      if (x - start >= 20) runs.push_back({start, x - start});
    }
    if (runs.size() == 2 && runs[0].second == 320 && runs[1].second == 320 &&
        runs[1].first - runs[0].first == 325) {
      leftX[y] = runs[0].first;
    }
  }
  // Bands of consecutive canvas rows.
  std::vector<std::pair<int, int>> bands;  // first row, count
  for (int y = 0; y < wh; ++y) {
    if (leftX[y] < 0) continue;
    if (!bands.empty() && bands.back().first + bands.back().second == y &&
        leftX[y] == leftX[bands.back().first]) {
      ++bands.back().second;
    } else {
      bands.push_back({y, 1});
    }
  }
  for (const auto& b : bands)
    std::printf("canvas rows %d..%d at x %d\n", b.first, b.first + b.second - 1, leftX[b.first]);
  if (bands.size() != 2 || bands[0].second != 240 || bands[1].second != 240) {
    std::printf("expected two bands of 240 rows\n");
    return 1;
  }
  const int middle = bands[1].first - (bands[0].first + 240);
  const int above = bands[0].first;
  const int below = wh - (bands[1].first + 240);
  std::printf("middle row %d px, above %d px, below %d px\n", middle, above, below);
  if (leftX[bands[0].first] != leftX[bands[1].first] || middle < 10 || above < 30 || below < 10) {
    return 1;
  }
  return 0;
}
