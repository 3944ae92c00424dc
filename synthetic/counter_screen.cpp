/*
 * Gives the grey level of a counter display at a point of its plane. CounterScreenSample maps the
 * point to a canvas pixel, picks the digit with CounterDigit and averages the channels of that
 * pixel in its picture; with incomplete pictures the whole display shows the bezel level.
 * DigitPicturesFromArt builds pictures in the bottom-row-first order this lookup expects.
 */
#include "synthetic/counter_screen.h"

#include <algorithm>
#include <cstddef>

#include "counter/digit_art.h"

namespace {

bool HasAllDigits(const CounterScreen& screen) {
  if (!screen.digits) return false;
  for (const std::vector<uint8_t>& picture : *screen.digits) {
    if (picture.size() != static_cast<size_t>(kDigitBytes)) return false;
  }
  return true;
}

}  // namespace

float CounterScreenHeight(const CounterScreen& screen) {
  return screen.width * static_cast<float>(kCounterCanvasHeight) /
         static_cast<float>(kCounterCanvasWidth);
}

// Position 0 is the leftmost digit: with four positions, position 1 of 1234 divides by 100 and
// gives 12 % 10 = 2. Numbers outside the range wrap, so -1 shows as kCounterLimit.
int CounterDigit(int number, int position) {
  const int shown = (number % (kCounterLimit + 1) + kCounterLimit + 1) % (kCounterLimit + 1);
  int divisor = 1;
  for (int p = position; p < kCounterPositions - 1; ++p)
    divisor *= 10;
  return shown / divisor % 10;
}

int ShownCounterNumber(int nextValue, bool counterHasDrawn) {
  if (!counterHasDrawn) return nextValue;
  // Once drawn, the number on screen is one behind the next value; a next value of 0 means the
  // count has just wrapped.
  return nextValue <= 0 ? kCounterLimit : nextValue - 1;
}

bool CounterScreenSample(const CounterScreen& screen, double X, double Y, double* level) {
  const double height = CounterScreenHeight(screen);
  const double b = screen.bezel;
  if (!(X >= screen.minX - b && X <= screen.minX + screen.width + b && Y >= screen.minY - b &&
        Y <= screen.minY + height + b)) {
    return false;
  }
  *level = screen.bezelLevel;
  if (!HasAllDigits(screen)) return true;
  // Canvas pixels, from the picture's lower-left corner.
  const double u = (X - screen.minX) * kCounterCanvasWidth / screen.width;
  const double v = (Y - screen.minY) * kCounterCanvasHeight / height;
  // The far edges are excluded, so column and row stay valid indices into the pictures.
  if (!(u >= 0 && u < kCounterCanvasWidth && v >= 0 && v < kCounterCanvasHeight)) return true;
  const int column = static_cast<int>(u);
  const int row = static_cast<int>(v);
  const int digit = CounterDigit(screen.number, column / kDigitWidth);
  const uint8_t* pixel =
      &(*screen.digits)[digit][(static_cast<size_t>(row) * kDigitWidth + column % kDigitWidth) * 3];
  *level = (pixel[0] + pixel[1] + pixel[2]) / 3.0;
  return true;
}

DigitPictures DigitPicturesFromArt() {
  DigitPictures pictures;
  std::vector<uint8_t> topRowFirst(kDigitBytes);
  const size_t rowBytes = static_cast<size_t>(kDigitWidth) * 3;
  for (int digit = 0; digit < 10; ++digit) {
    RenderDigitPicture(digit, topRowFirst.data());
    std::vector<uint8_t>& picture = pictures[digit];
    picture.resize(kDigitBytes);
    for (int row = 0; row < kDigitHeight; ++row) {
      const uint8_t* from = &topRowFirst[(kDigitHeight - 1 - row) * rowBytes];
      std::copy(from, from + rowBytes, &picture[row * rowBytes]);
    }
  }
  return pictures;
}
