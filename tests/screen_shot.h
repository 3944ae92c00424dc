// The whole X screen, read back with ImageMagick's `import` for tests that
// check what a user sees (GL canvases included).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/scratch_folder.h"

struct ScreenShot {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgb;  // packed RGB rows, top row first; empty on failure
};

// Reads an 8-bit PPM screenshot; empty on failure.
inline ScreenShot ReadScreenShot(const std::string& path) {
  ScreenShot shot;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return shot;
  int maxValue = 0;
  if (std::fscanf(f, "P6 %d %d %d", &shot.width, &shot.height, &maxValue) == 3 && maxValue == 255) {
    std::fgetc(f);
    shot.rgb.resize(static_cast<size_t>(shot.width) * shot.height * 3);
    if (std::fread(shot.rgb.data(), 1, shot.rgb.size(), f) != shot.rgb.size()) shot.rgb.clear();
  }
  std::fclose(f);
  return shot;
}

// Takes the screen through an 8-bit PPM file in the process's scratch
// folder, removed once read.
inline ScreenShot TakeScreenShot() {
  const std::string path = ScratchPath("screen.ppm");
  const bool taken = std::system(("import -window root -depth 8 '" + path + "'").c_str()) == 0;
  ScreenShot shot = taken ? ReadScreenShot(path) : ScreenShot{};
  std::remove(path.c_str());
  return shot;
}
