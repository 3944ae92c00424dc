// The counter's number, apart from the window that shows it: four digits
// advanced every 20 ms, 9999 wrapping to 0, each drawn as a digit picture.
// Whatever films or records the counter (the demo rig's screen,
// vistaro-demo-record) counts by these rules.
#pragma once

#include <cstddef>

constexpr int kCounterPositions = 4;
constexpr int kCounterLimit = 9999;  // the number after it is 0
constexpr int kCounterPeriodMs = 20;

// One digit picture: packed RGB, as the digit art draws it and the counter
// window shows it.
constexpr int kDigitWidth = 172;
constexpr int kDigitHeight = 256;
constexpr int kDigitBytes = kDigitWidth * kDigitHeight * 3;

// The number shown after `n`.
constexpr int NextCounterNumber(int n) {
  return n >= kCounterLimit ? 0 : n + 1;
}
