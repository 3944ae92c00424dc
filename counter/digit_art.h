// The counter window's digit pictures: one bold dark numeral on a light
// field inside a dark frame, drawn from our own stroke design. Four pictures
// side by side make a framed strip of four cells that a camera can find and a
// reader can tell apart under blur, perspective and compression.
#pragma once

#include <cstddef>
#include <cstdint>

#include "counter/counter_number.h"

// The counter window's picture size.
constexpr int kDigitPictureWidth = kDigitWidth;
constexpr int kDigitPictureHeight = kDigitHeight;
constexpr size_t kDigitPictureBytes = static_cast<size_t>(kDigitBytes);

// Width of the dark frame on every side: neighbours share a double-width bar.
constexpr int kDigitFrameWidth = 8;
// Width of a numeral's strokes (a little over 1/6 of the picture's width), so
// they survive a quarter-size image and a strong blur.
constexpr int kDigitStrokeWidth = 32;

// Grey levels of the frame and strokes, and of the field (R = G = B).
constexpr uint8_t kDigitInk = 17;
constexpr uint8_t kDigitPaper = 255;

// Fills kDigitPictureBytes of packed RGB, top row first, with `digit` (0..9);
// any other value gives the empty framed field. The same bytes on every call.
void RenderDigitPicture(int digit, uint8_t* rgbTopRowFirst);
