// What the counter showed in one frame of a recording: nothing readable, one
// number, or two numbers blended because the exposure straddled a tick.
#pragma once

#include <array>
#include <cmath>

#include "counter/counter_blend.h"

constexpr int kCounterModulus = 10000;  // 9999 is followed by 0
constexpr double kCounterTickMs = 20;   // the counter advances 50 times a second

// A frame's counter reading: 0..9999, or kUnreadable.
constexpr int kUnreadable = -1;

// An unwrapped tick count standing for "no reading".
constexpr long long kNoTicks = -(1LL << 62);

struct FrameObservation {
  enum class Kind { kUnread, kSingle, kBlend };
  Kind kind = Kind::kUnread;
  int number = kUnreadable;      // single: the number; blend: the one before the tick
  int nextNumber = kUnreadable;  // blend: the number after the tick
  // Blend: the share of the exposure after the tick, 0..1, and its standard
  // deviation.
  double share = NAN, shareSd = NAN;
  // Blend: the same for each camera response the reader tries
  // (kBlendResponseGammas, gamma 1 first, which is share and shareSd), and
  // how badly each fits; NaN when unknown.
  std::array<BlendResponseFit, kBlendResponses> byResponse = {};
  // How much the picture changed since the frame before (mean absolute
  // difference of the counter's samples); NaN when unknown. A repeated
  // picture changes by (almost) nothing.
  double pictureChange = NAN;
};
