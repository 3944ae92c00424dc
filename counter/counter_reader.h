// Reading the counter window's four-digit number off a camera frame: the
// strip of four digit pictures is found (counter/counter_strip_finder.h),
// sampled through its homography cell by cell, and each cell compared with
// the ten digit pictures (counter/counter_templates.h). A number is given only
// when every cell matches one digit clearly and nothing covers part of it, or
// when the frame is clearly two consecutive numbers mixed by an exposure
// across a tick (counter/counter_blend.h); anything else is unreadable,
// never a guess.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "counter/counter_blend.h"
#include "counter/counter_picture.h"
#include "counter/counter_strip_finder.h"
#include "counter/counter_templates.h"

enum class CounterStatus {
  kRead,     // `number` holds the reading
  kNoStrip,  // no strip of four cells in view
  kOutside,  // the strip runs off the picture
  kUnsure,   // a cell matches no digit clearly, or part of it looks covered
  kMixed,    // the cells show digits mixed, but not two consecutive numbers
};

const char* CounterStatusName(CounterStatus status);

struct CounterReading {
  CounterStatus status = CounterStatus::kNoStrip;
  int number = -1;  // 0..9999 when read, else -1
  // A frame exposed across a tick (read, `number` = N): N + 1 (0 after
  // 9999), else -1; the share of the exposure after the tick and its
  // standard deviation, NaN unless a blend.
  int nextNumber = -1;
  float share = NAN;
  float shareSd = NAN;
  // A blend fitted for each camera response of kBlendResponseGammas (the
  // first, gamma 1, is `share` and `shareSd`); NaN unless a blend.
  std::array<BlendResponseFit, kBlendResponses> blendByResponse = {};
  // Per cell, left to right: the best single digit, its correlation and its
  // lead over the runner-up (filled whenever the strip was located).
  std::array<int, 4> digits = {-1, -1, -1, -1};
  std::array<float, 4> scores = {};
  std::array<float, 4> margins = {};
  // Where the strip was found (when status is not kNoStrip): outer corners,
  // top-left, top-right, bottom-right, bottom-left, picture pixels with y
  // counted from the top row.
  std::array<PlanePoint, 4> corners = {};
};

// What a cell must reach to be read.
constexpr float kMinDigitScore = 0.93f;
constexpr float kMinDigitMargin = 0.15f;

// Reads the counter in `area` of the picture (pixels, y from the top row);
// an area of width 0 is the whole picture. `strip`, when given, receives
// where the reading was made (when the status is not kNoStrip).
CounterReading ReadCounter(const GreyPicture& grey, const DigitTemplates& templates,
                           const PixelRect& area, StripLocation* strip = nullptr);

// Reads the strip at a known place: as one number, or, on a strip whose
// cells are all clearly framed, as a blend of two. A frame that reads as one
// number X is still given as a blend of X and X + 1, or of X - 1 and X when
// X - 1 has a clear part of the exposure; its number is then never other
// than a number it shows.
CounterReading ReadCounterStrip(const GreyPicture& grey, const DigitTemplates& templates,
                                const StripLocation& strip);

// A whole recording, frame after frame: the strip is searched for once, then
// read where it was last read, looked for near there when that fails, and
// searched for again when it is lost.
struct CounterStream {
  const DigitTemplates* templates = nullptr;
  PixelRect area;  // where to look; width 0 = the whole picture
  bool stripKnown = false;
  StripLocation strip;  // where the last reading was made
  bool nearKnown = false;
  PixelRect near;  // around the strip's last position
  GreyPicture grey;
};

// A frame whose rows are made when they are needed (a decoder's picture made
// RGB only where the strip is): `Rows` returns the packed RGB frame, bottom
// row first, with at least rows [firstRow, endRow) of the picture (y from the
// top row, clipped to the picture) filled in.
class FrameRows {
 public:
  virtual ~FrameRows() = default;
  virtual const uint8_t* Rows(int firstRow, int endRow) = 0;
};

// `frame`: packed RGB, bottom row first, as media/frame_reader.h delivers.
CounterReading ReadCounterInStream(CounterStream* stream, const uint8_t* frame, int width,
                                   int height);
// The same, asking `frame` for the rows it reads.
CounterReading ReadCounterInStream(CounterStream* stream, FrameRows* frame, int width, int height);
