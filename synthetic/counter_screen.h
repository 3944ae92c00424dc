// The counter window on a flat screen (a tablet) lying on the desk, for the
// synthetic camera: the four digit pictures side by side, most significant on
// the left, with leading zeros, as the counter window draws them, inside a
// dark bezel. The renderer samples it per supersample, so perspective,
// anti-aliasing, blur and noise apply to it as to the pattern.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "counter/counter_number.h"

// Ten digit pictures in the counter window's layout: digit d at index d,
// packed RGB, kDigitWidth x kDigitHeight, bottom row first.
using DigitPictures = std::array<std::vector<uint8_t>, 10>;

// The counter window's canvas: four digit pictures side by side.
constexpr int kCounterCanvasWidth = kDigitWidth * kCounterPositions;  // 688
constexpr int kCounterCanvasHeight = kDigitHeight;                    // 256

struct CounterScreen {
  // Lower-left corner of the lit picture on the desk plane, model units. The
  // picture's bottom row lies along Y = minY, its left column along X = minX.
  float minX = 0, minY = 0;
  // The picture's width; its height keeps the canvas's 688:256 aspect.
  float width = 150;
  float bezel = 6;  // the dark frame around the picture, model units
  uint8_t bezelLevel = 30;
  int number = 0;  // the number shown, 0..9999
  // The digit pictures; without all ten (each kDigitBytes) the screen is
  // dark, as a screen with nothing to show.
  std::shared_ptr<const DigitPictures> digits;
};

float CounterScreenHeight(const CounterScreen& screen);

// The digit at `position` (0 = the leftmost) of `number` as the counter
// window draws it: 42 gives 0, 0, 4, 2.
int CounterDigit(int number, int position);

// The grey level of the screen at the model-plane point (X, Y): the digit
// picture's pixel there (the mean of its R, G and B), or the bezel's level.
// False when the point is off the screen.
bool CounterScreenSample(const CounterScreen& screen, double X, double Y, double* level);

// The number the counter window shows while its next draw will show
// `nextValue` (counterValue): the one drawn last, or, before the first draw,
// the one that draw will show.
int ShownCounterNumber(int nextValue, bool counterHasDrawn);

// The ten pictures of our digit art (the ones vistaro-digits writes as JPEG
// files), in the counter window's layout, without going through files.
DigitPictures DigitPicturesFromArt();
