// Reading the counter window's number off a screen image: each of the four
// cells must equal one of the digit pictures pixel for pixel (glDrawPixels
// draws them unchanged), or the number is unreadable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/counter_window.h"

// A screen image: packed RGB rows, top row first.
struct ScreenImage {
  int width = 0;
  int height = 0;
  const unsigned char* rgb = nullptr;
};

// The digit whose picture (bottom row first) fills the cell whose lower-left
// pixel is at (left, bottom) on the screen, or -1.
inline int ReadCounterCell(const ScreenImage& screen, int left, int bottom,
                           const std::vector<uint8_t> (&digits)[10]) {
  if (left < 0 || bottom >= screen.height || bottom - kDigitHeight + 1 < 0 ||
      left + kDigitWidth > screen.width) {
    return -1;
  }
  for (int digit = 0; digit < 10; ++digit) {
    const std::vector<uint8_t>& picture = digits[digit];
    if (picture.size() != static_cast<size_t>(kDigitBytes)) continue;
    bool same = true;
    for (int y = 0; y < kDigitHeight && same; ++y) {
      const unsigned char* row =
          screen.rgb + (static_cast<size_t>(bottom - y) * screen.width + left) * 3;
      const uint8_t* expected = &picture[static_cast<size_t>(y) * kDigitWidth * 3];
      for (int i = 0; i < kDigitWidth * 3; ++i) {
        if (row[i] != expected[i]) {
          same = false;
          break;
        }
      }
    }
    if (same) return digit;
  }
  return -1;
}

// The four digits of the canvas whose lower-left pixel is at (left, bottom),
// as text ("0042"), with "?" for a cell that shows no digit picture.
inline std::string ReadCounter(const ScreenImage& screen, int left, int bottom,
                               const std::vector<uint8_t> (&digits)[10]) {
  std::string text;
  for (int position = 0; position < kCounterPositions; ++position) {
    const int digit = ReadCounterCell(screen, left + kDigitWidth * position, bottom, digits);
    text += digit < 0 ? '?' : static_cast<char>('0' + digit);
  }
  return text;
}
