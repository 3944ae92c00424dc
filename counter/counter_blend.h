// Reading a frame whose exposure straddled a counter tick: the cells that
// changed show two digit pictures mixed in the light, (1 - a) of the number
// N and a of N + 1, where a is the share of the exposure after the tick.
// Each changed cell is fitted as such a mix (gain and offset free, so the
// fit is closed form in a), all changed cells at one common share. The
// frame is read as the pair only when that explanation is clearly the one:
// the cells agree on the share, nothing else (another pair, a third digit,
// a covered part) fits nearly as well, and the share is well inside the
// exposure. Anything else is unreadable: a blend is never guessed.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "counter/counter_templates.h"

// One cell as the single reading saw it.
struct BlendCell {
  // kCellFieldSamples values, row after row: the field with zero mean and
  // unit length (unset when flat).
  std::vector<float> field;
  bool flat = true;
  // Its correlation with each digit's template (DigitTemplates::field) at
  // each blur level.
  std::array<std::array<float, kTemplateBlurLevels>, 10> correlation = {};
  bool sure = false;  // read as one digit by the single reading's rules
  int digit = -1;     // that digit, when sure
};

enum class BlendVerdict {
  kBlend,    // two consecutive numbers mixed
  kMixed,    // the cells show mixed digits, but not two consecutive numbers
  kUnclear,  // a cell fits no mix of digits cleanly (covered, damaged)
};

// Camera responses a blend is fitted for: a camera that makes light L the
// level L^gamma bends the share, so the picture's levels between ink and
// paper are taken to the power 1 / gamma before fitting again. Whether the
// frame is a blend is decided at gamma 1 alone; across a recording the
// response that fits its blends best tells which shares to trust.
constexpr int kBlendResponses = 4;
constexpr std::array<float, kBlendResponses> kBlendResponseGammas = {1.0f, 0.8f, 0.6f, 0.45f};

struct BlendResponseFit {
  float share = NAN;
  float shareSd = NAN;
  float misfit = NAN;  // the changed cells' residual over their energy
};

struct BlendReading {
  BlendVerdict verdict = BlendVerdict::kUnclear;
  int number = -1;  // N, when a blend
  int next = -1;    // N + 1 (0 after 9999), when a blend
  float share = 0;  // of the exposure after the tick
  float shareSd = 0;
  // The fit again for each of kBlendResponseGammas; the first is the above.
  std::array<BlendResponseFit, kBlendResponses> byResponse = {};
};

// The share a blend must lie in: closer to either end the frame must read
// as one number, since a faint ghost cannot be told from damage. Each changed
// cell must besides show both digits beyond its noise and beyond the ghost a
// frame of one number can fit, which keeps blends about 0.1 from the ends.
constexpr float kMinBlendShare = 0.05f;
constexpr float kMaxBlendShare = 0.95f;

// `cellPixels`: picture pixels one cell's field covers (how many independent
// samples the fit rests on). `single`: the number the single reading gave,
// or -1; when given, only a blend of it with the number after it, or with
// the one before it holding a clear part of the exposure, is looked for, and
// the verdict otherwise says nothing.
BlendReading ReadBlend(const std::array<BlendCell, 4>& cells, const DigitTemplates& templates,
                       double cellPixels, int single = -1);

// Whether the misfit of `model` to `field` (both zero mean, unit length,
// kCellFieldSamples values; `score` their dot product) is spread over the
// cell as blur and noise spread it, rather than piled up where something
// covers part of the cell.
bool MisfitSpreadEvenly(const float* field, const float* model, float score);
