// Test frames of the counter window filmed by the synthetic camera: the
// counter screen turned and tilted in perspective, blurred, unevenly lit,
// noisy and JPEG-compressed on request; an exposure across counter ticks
// shows two or more numbers mixed in the light.
#pragma once

#include <cstdint>
#include <vector>

#include "counter/counter_strip_finder.h"

struct CounterView {
  int width = 320;
  int height = 240;
  int number = 0;  // -1: no counter screen in view
  // An exposure across ticks: each of these numbers shown for its share of
  // the exposure, `number` for the rest. The light is mixed linearly, then
  // the camera's response makes the level 255 (light / 255)^gamma.
  struct Shown {
    int number = 0;
    double share = 0;
  };
  std::vector<Shown> alsoShown;
  double gamma = 1;
  // Where the strip's centre lands (picture pixels, y from the top row) and
  // its width there when seen face on.
  double centreX = 160, centreY = 120;
  double stripWidth = 220;
  // Turns of the screen, degrees: about its vertical axis, its horizontal
  // axis, and in the picture plane.
  double yaw = 0, pitch = 0, roll = 0;
  double blurSigma = 0;       // pixels
  double noiseSigma = 0;      // grey levels
  double gradient = 0;        // light falls by this share from the right edge to the left
  double gain = 1, veil = 0;  // a dimmer picture under a grey veil: veil + gain * level
  int jpegQuality = 0;        // 0 = none
  // A dark thing in front of the strip (strip art pixels, y down), none when
  // empty.
  double coverLeft = 0, coverTop = 0, coverRight = 0, coverBottom = 0;
  // Light sheets and dark strokes on the desk around the screen.
  bool clutter = false;
  uint32_t seed = 1;
};

// Packed RGB, bottom row first, as the frame reader delivers.
std::vector<uint8_t> RenderCounterView(const CounterView& view);

// Where the view puts the strip, as the strip finder would report it: for
// reading a strip without depending on finding it.
StripLocation ViewedStrip(const CounterView& view);
