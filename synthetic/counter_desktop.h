// The monitor's picture while the program's Counter dialog is open, as light
// leaving the screen: a desktop with other windows, and the dialog (title bar
// with its close box, frame, canvas) whose canvas shows the four digit
// pictures of the number on screen at each moment, as the counter window
// draws them (lower-left corner of the canvas, black beyond when the dialog
// is enlarged). Light is linear: the digit pictures are sRGB-decoded and
// scaled by the monitor's brightness, so exposures mix them as a sensor does.
#pragma once

#include <cstdint>
#include <memory>

#include "synthetic/counter_screen.h"

struct CounterDialogSetup {
  // The canvas's top-left pixel on the screen.
  int x = 616, y = 412;
  // The canvas; larger than 688 x 256 when the user enlarged the dialog.
  int canvasWidth = kCounterCanvasWidth, canvasHeight = kCounterCanvasHeight;
  int frameWidth = 2;    // the window frame, 1..4 px
  int titleHeight = 30;  // the title bar above the canvas
  bool dark = false;     // the desktop theme
};

struct CounterDesktopSetup {
  int width = 1920, height = 1080;  // screen pixels
  // Linear light of full white; the room's light is on the same scale.
  double brightness = 1;
  // Other windows, icons and a task bar around the dialog.
  bool clutter = true;
  uint32_t seed = 7;  // where the clutter goes
  CounterDialogSetup dialog;
  // The ten digit pictures as the program loads them; null: our digit art.
  std::shared_ptr<const DigitPictures> digits;
};

// The number on screen over time. The ideal counter changes at 20·k ms
// (counter time, which every camera's clock is measured against). The real
// room's effects are off by default: timer jitter (each tick late or early,
// Gaussian), a display refreshing at `refreshHz` (a new number appears at the
// next refresh), and the LCD's response (each change approached
// exponentially with time constant `lcdMs`).
struct CounterTiming {
  int firstNumber = 0;  // shown from tick 0 (time 0) on
  double jitterMs = 0;
  double refreshHz = 0;  // 0: the number appears at its tick
  double refreshPhaseMs = 0;
  double lcdMs = 0;
  uint32_t seed = 1;
};

// What one exposure saw of the counter: numbers and their share of the light
// integrated, largest first.
struct NumberMix {
  static constexpr int kMost = 8;
  int count = 0;
  int numbers[kMost] = {};
  double shares[kMost] = {};
};

// The number shown at each instant and the mix over an interval.
class CounterClock {
 public:
  explicit CounterClock(const CounterTiming& timing) : timing_(timing) {}
  // When tick k's number appears on the screen (ms).
  double ChangeMs(long long tick) const;
  // The tick whose number is on the screen at `ms`.
  long long TickAt(double ms) const;
  static int NumberOfTick(const CounterTiming& timing, long long tick);
  // The light-weighted shares of the numbers over [startMs, endMs]: with the
  // ideal screen exactly the durations each was shown.
  void Mix(double startMs, double endMs, NumberMix* mix) const;
  const CounterTiming& Timing() const { return timing_; }

 private:
  CounterTiming timing_;
};

class CounterDesktop {
 public:
  explicit CounterDesktop(const CounterDesktopSetup& setup);
  const CounterDesktopSetup& Setup() const { return setup_; }

  // The screen at pixel coordinates (sx, sy) (continuous, top-left origin).
  // Inside the four digit pictures: true with the cell (0 = leftmost) and
  // the texel of its digit picture (DigitLight's index); elsewhere false with
  // the light in `rgb`.
  bool Sample(double sx, double sy, float rgb[3], int* cell, int* texel) const;
  // Linear light of digit picture d, kDigitWidth x kDigitHeight, bottom row
  // first, at the monitor's brightness.
  const float* DigitLight(int digit) const { return &digitLight_[digit * kTexels]; }

  // The digit strip's corners in screen pixels: lower-left, lower-right,
  // upper-right, upper-left.
  void StripCorners(double corners[4][2]) const;

  static constexpr int kTexels = kDigitWidth * kDigitHeight;

 private:
  struct Window {
    int x0, y0, x1, y1;
    float body[3], title[3];
  };
  void DesktopLight(double sx, double sy, float rgb[3]) const;
  // An sRGB code value's light at the monitor's brightness.
  float Linear(float code) const;

  CounterDesktopSetup setup_;
  std::unique_ptr<float[]> digitLight_;
  Window others_[5] = {};
  int otherCount_ = 0;
  float linear_[1021];  // by quarter code values
};

// sRGB code value (0..255) to linear light (0..1), and back.
float SrgbToLinear(float code);
float LinearToSrgb(float linear);
