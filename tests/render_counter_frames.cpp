// Writes raw RGB frames (top row first, for ffmpeg's rawvideo) of a camera
// filming the counter: frame k taken at START_MS + k * PERIOD_MS of counter
// time, so it shows floor(t / 20) mod 10000.
//   render_counter_frames OUT FRAMES PERIOD_MS START_MS [--drop K]... [--double K]...
//                         [--hide K]... [--yaw DEG] [--x PIXELS]
// --drop K: camera frame K is not written; --double K: written twice;
// --hide K: written with no counter in view.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/counter/counter_view.h"

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: render_counter_frames OUT FRAMES PERIOD_MS START_MS [options]\n");
    return 2;
  }
  const int frames = std::atoi(argv[2]);
  const double period = std::atof(argv[3]), start = std::atof(argv[4]);
  std::set<int> dropped, doubled, hidden;
  CounterView view;
  view.blurSigma = 0.7;
  view.noiseSigma = 3;
  view.stripWidth = 200;
  for (int i = 5; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const double value = std::atof(argv[i + 1]);
    if (option == "--drop") dropped.insert(static_cast<int>(value));
    if (option == "--double") doubled.insert(static_cast<int>(value));
    if (option == "--hide") hidden.insert(static_cast<int>(value));
    if (option == "--yaw") view.yaw = value;
    if (option == "--x") view.centreX = value;
  }
  FILE* out = std::fopen(argv[1], "wb");
  if (!out) return 2;
  const size_t row = static_cast<size_t>(view.width) * 3;
  for (int k = 0; k < frames; ++k) {
    if (dropped.count(k)) continue;
    view.number = static_cast<int>(static_cast<long long>((start + k * period) / 20) % 10000);
    if (hidden.count(k)) view.number = -1;
    view.seed = static_cast<uint32_t>(k + 1);
    const std::vector<uint8_t> rgb = RenderCounterView(view);
    for (int copy = 0; copy < (doubled.count(k) ? 2 : 1); ++copy) {
      for (int y = view.height - 1; y >= 0; --y)
        std::fwrite(&rgb[y * row], 1, row, out);
    }
  }
  return std::fclose(out) == 0 ? 0 : 2;
}
