/*
 * Computes the light at each point of a simulated monitor and which counter numbers an exposure
 * catches. CounterClock turns times into ticks, and Mix integrates their pictures over an
 * interval. CounterDesktop prepares its light tables and window layout once, in the constructor;
 * Sample then reads them, and inside the digit strip returns a cell and texel, leaving the choice
 * of digit to the caller. Random choices are hashed from seeds, so equal setups give equal
 * results.
 */
#include "synthetic/counter_desktop.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kTaskBarHeight = 40;

uint32_t Hash(uint32_t a, uint32_t b) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u + (a << 6) + (a >> 2));
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  h ^= h >> 16;
  return h;
}

// A standard normal number from two hashes (Box-Muller).
double HashedNormal(uint32_t seed, long long k) {
  const uint32_t low = static_cast<uint32_t>(k), high = static_cast<uint32_t>(k >> 32);
  // The added 0.5 keeps u1 strictly between 0 and 1, so the logarithm is finite and the result
  // stays within about 6.8 of zero. The tags 1 and 2 give one k two separate numbers.
  const double u1 = (Hash(Hash(seed, low), high ^ 1u) + 0.5) / 4294967296.0;
  const double u2 = (Hash(Hash(seed, low), high ^ 2u) + 0.5) / 4294967296.0;
  return std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
}

// The title's letters, 5 x 7, a row per byte (bit 4 the leftmost column).
constexpr uint8_t kTitleFont[7][7] = {
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E},  // C
    {0x00, 0x00, 0x0E, 0x11, 0x11, 0x11, 0x0E},  // o
    {0x00, 0x00, 0x11, 0x11, 0x11, 0x13, 0x0D},  // u
    {0x00, 0x00, 0x16, 0x19, 0x11, 0x11, 0x11},  // n
    {0x08, 0x08, 0x1C, 0x08, 0x08, 0x09, 0x06},  // t
    {0x00, 0x00, 0x0E, 0x11, 0x1F, 0x10, 0x0E},  // e
    {0x00, 0x00, 0x16, 0x19, 0x10, 0x10, 0x10},  // r
};

// Ink of the word "Counter" at (x, y) from its top-left, letters scaled by 1.5.
bool TitleInk(double x, double y) {
  // A letter takes 6 font columns, the last blank: x = 10 gives fx = 6, the first column of the
  // second letter. Negatives must be rejected before the division, which truncates -1 / 6 to 0.
  const int fx = static_cast<int>(std::floor(x / 1.5)), fy = static_cast<int>(std::floor(y / 1.5));
  if (fx < 0 || fy < 0 || fy >= 7) return false;
  const int letter = fx / 6, column = fx % 6;
  if (letter >= 7 || column >= 5) return false;
  return (kTitleFont[letter][fy] >> (4 - column)) & 1;
}

// Lines of text in a window body: words of letter-like columns.
bool TextInk(double x, double y, uint32_t seed) {
  if (x < 8 || y < 6) return false;
  // Rows repeat every 18 pixels with 8 of ink, words every 52. The hash drops about one word in
  // seven and makes the rest 16 to 45 wide, in strokes of 4 pixels with 2 between.
  const int row = static_cast<int>((y - 6) / 18);
  const double inRow = y - 6 - row * 18.0;
  if (inRow < 4 || inRow >= 12) return false;
  const int word = static_cast<int>((x - 8) / 52);
  const uint32_t h = Hash(seed, static_cast<uint32_t>(row * 131 + word));
  if (h % 7 == 0) return false;  // a gap
  const double inWord = x - 8 - word * 52.0;
  if (inWord >= 16 + h % 30) return false;
  return std::fmod(inWord, 6.0) < 4.0;
}

}  // namespace

float SrgbToLinear(float code) {
  const float c = std::clamp(code / 255.0f, 0.0f, 1.0f);
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

float LinearToSrgb(float linear) {
  const float l = std::clamp(linear, 0.0f, 1.0f);
  const float c = l <= 0.0031308f ? l * 12.92f : 1.055f * std::pow(l, 1 / 2.4f) - 0.055f;
  return c * 255.0f;
}

double CounterClock::ChangeMs(long long tick) const {
  double ms = static_cast<double>(tick) * kCounterPeriodMs;
  if (timing_.jitterMs > 0) {
    // Kept within the period so the ticks stay in order.
    ms += std::clamp(timing_.jitterMs * HashedNormal(timing_.seed, tick), -0.45 * kCounterPeriodMs,
                     0.45 * kCounterPeriodMs);
  }
  // The change waits for the first refresh at or after it: at 60 Hz and phase 0, a tick at 20 ms
  // appears at 33.3 ms. Two ticks may land on the same refresh.
  if (timing_.refreshHz > 0) {
    const double frame = 1000.0 / timing_.refreshHz;
    ms = timing_.refreshPhaseMs + std::ceil((ms - timing_.refreshPhaseMs) / frame) * frame;
  }
  return ms;
}

long long CounterClock::TickAt(double ms) const {
  // The even period gives a first guess, which jitter and refresh delay then shift. The search
  // relies on ChangeMs never decreasing with the tick; where ticks change together it returns the
  // last of them.
  long long k = static_cast<long long>(std::floor(ms / kCounterPeriodMs));
  while (ChangeMs(k) > ms)
    --k;
  while (ChangeMs(k + 1) <= ms)
    ++k;
  return k;
}

int CounterClock::NumberOfTick(const CounterTiming& timing, long long tick) {
  const long long cycle = kCounterLimit + 1;
  // The second remainder brings negative ticks into range: with firstNumber 0, tick -1 gives
  // kCounterLimit.
  return static_cast<int>(((timing.firstNumber + tick) % cycle + cycle) % cycle);
}

// Walks from change to change, keeping for each tick its picture's present weight on the screen
// and the light it has given within the exposure. On the ideal screen, with ticks every 20 ms, an
// exposure from 10 to 45 ms gives ticks 1, 0 and 2 the shares 20/35, 10/35 and 5/35.
void CounterClock::Mix(double startMs, double endMs, NumberMix* mix) const {
  *mix = NumberMix{};
  const double length = endMs - startMs;
  if (!(length > 0)) {
    mix->count = 1;
    mix->numbers[0] = NumberOfTick(timing_, TickAt(startMs));
    mix->shares[0] = 1;
    return;
  }
  // The screen's light as weights of the ticks' pictures; with an LCD the
  // earlier pictures fade out exponentially after each change.
  struct Part {
    long long tick;
    double weight, integral;
  };
  constexpr int kParts = 32;  // ticks within 10 time constants and the exposure
  Part parts[kParts];
  int partCount = 0;
  const double tau = timing_.lcdMs;
  // The first picture is taken as fully settled. Starting 10 time constants early shrinks the
  // error of that assumption to e^-10, about 0.00005, by startMs.
  const double from = tau > 0 ? startMs - 10 * tau : startMs;
  long long tick = TickAt(from);
  parts[partCount++] = {tick, 1, 0};
  double at = from;
  while (true) {
    // Over [at, next] the screen approaches tick's picture: the others fade.
    const double next = std::min(endMs, ChangeMs(tick + 1));
    // Before startMs the weights evolve but no light is gathered.
    const double a = std::max(at, startMs);
    const double decay = tau > 0 ? std::exp(-(next - at) / tau) : 0;
    double othersIntegral = 0, othersWeight = 0;
    Part* current = nullptr;
    for (int i = 0; i < partCount; ++i) {
      Part& part = parts[i];
      if (part.tick == tick) {
        current = &part;
        continue;
      }
      if (tau > 0 && next > a) {
        // The integral of weight * exp(-(t - at) / tau) for t from a to next.
        const double integral = part.weight * tau * (std::exp(-(a - at) / tau) - decay);
        part.integral += integral;
        othersIntegral += integral;
      }
      part.weight *= decay;
      othersWeight += part.weight;
    }
    // The picture being approached receives the remainder, so the integrals add up to the
    // exposure's length. current is set because the part for tick is added before each pass.
    if (next > a) current->integral += (next - a) - othersIntegral;
    current->weight = 1 - othersWeight;
    if (next >= endMs) break;
    at = next;
    ++tick;
    // What has faded to nothing outside the exposure goes; the faintest
    // gives way when there is no room for the next tick.
    int kept = 0;
    for (int i = 0; i < partCount; ++i) {
      if (parts[i].weight > 1e-9 || parts[i].integral > 0) parts[kept++] = parts[i];
    }
    partCount = kept;
    if (partCount == kParts) {
      // Only with a response far slower than any LCD: the faintest picture's
      // light joins the newest one's, so the light stays whole.
      int faintest = 0;
      for (int i = 1; i < partCount; ++i) {
        if (parts[i].weight + parts[i].integral < parts[faintest].weight + parts[faintest].integral)
          faintest = i;
      }
      const Part gone = parts[faintest];
      parts[faintest] = parts[--partCount];
      parts[partCount++] = {tick, gone.weight, gone.integral};
      continue;
    }
    parts[partCount++] = {tick, 0, 0};
  }
  // Shares by ticks, largest first.
  std::sort(parts, parts + partCount,
            [](const Part& p, const Part& q) { return p.integral > q.integral; });
  // At most kMost numbers are reported and the rest is not redistributed, so the shares can add up
  // to less than 1.
  for (int i = 0; i < partCount && mix->count < NumberMix::kMost; ++i) {
    const double share = parts[i].integral / length;
    if (share <= 1e-12) continue;
    mix->numbers[mix->count] = NumberOfTick(timing_, parts[i].tick);
    mix->shares[mix->count] = share;
    ++mix->count;
  }
}

CounterDesktop::CounterDesktop(const CounterDesktopSetup& setup)
    : setup_(setup), digitLight_(std::make_unique<float[]>(10 * kTexels)) {
  if (!setup_.digits) setup_.digits = std::make_shared<DigitPictures>(DigitPicturesFromArt());
  for (int i = 0; i <= 1020; ++i)
    linear_[i] = SrgbToLinear(i / 4.0f) * static_cast<float>(setup_.brightness);
  float linear[256];
  for (int code = 0; code < 256; ++code)
    linear[code] = linear_[code * 4];
  for (int digit = 0; digit < 10; ++digit) {
    const std::vector<uint8_t>& picture = (*setup_.digits)[digit];
    float* light = &digitLight_[digit * kTexels];
    for (int texel = 0; texel < kTexels; ++texel) {
      if (picture.size() != static_cast<size_t>(kDigitBytes)) {
        light[texel] = 0;  // a missing picture: the canvas stays black
        continue;
      }
      // The monitor shows each channel; grey pictures have R = G = B.
      const uint8_t* rgb = &picture[static_cast<size_t>(texel) * 3];
      // The average is taken over light, not code values: (255, 0, 0) gives a third of white's
      // light, while its mean code, 85, would give only about 9 percent.
      light[texel] = (linear[rgb[0]] + linear[rgb[1]] + linear[rgb[2]]) / 3;
    }
  }
  if (setup_.clutter) {
    // A few windows behind the dialog, anywhere on the screen.
    otherCount_ = 2 + static_cast<int>(Hash(setup_.seed, 99) % 4);
    // otherCount_ runs from 2 to 5 and its largest value fills others_ exactly, so a wider range
    // needs a larger array.
    for (int i = 0; i < otherCount_; ++i) {
      Window& w = others_[i];
      const uint32_t h = Hash(setup_.seed, static_cast<uint32_t>(i));
      const int width = 300 + static_cast<int>(h % 700);
      const int height = 200 + static_cast<int>((h >> 10) % 500);
      // On a screen no wider than the window the modulus becomes 1, which puts the window at 0
      // instead of dividing by zero. The same holds for the height below.
      w.x0 =
          static_cast<int>(Hash(h, 1) % static_cast<uint32_t>(std::max(1, setup_.width - width)));
      w.y0 = static_cast<int>(
          Hash(h, 2) % static_cast<uint32_t>(std::max(1, setup_.height - kTaskBarHeight - height)));
      w.x1 = w.x0 + width;
      w.y1 = w.y0 + height;
      const float tone = setup_.dialog.dark ? 50.0f : 235.0f + static_cast<float>(Hash(h, 3) % 20);
      for (int c = 0; c < 3; ++c) {
        w.body[c] = std::min(255.0f, tone);
        w.title[c] = static_cast<float>(Hash(h, 4 + c) % 200 + 30);
      }
    }
  }
}

// Screen y grows downwards, so bottom is the larger value. The strip keeps its size when the
// canvas grows: y = 412 with canvasHeight 300 gives bottom 712 and top 456.
void CounterDesktop::StripCorners(double corners[4][2]) const {
  const CounterDialogSetup& d = setup_.dialog;
  const double left = d.x, right = d.x + kCounterCanvasWidth;
  const double bottom = d.y + d.canvasHeight, top = bottom - kCounterCanvasHeight;
  const double c[4][2] = {{left, bottom}, {right, bottom}, {right, top}, {left, top}};
  for (int i = 0; i < 4; ++i) {
    corners[i][0] = c[i][0];
    corners[i][1] = c[i][1];
  }
}

// Tests the dialog from the inside out: canvas, title bar, frame, then desktop. Each test relies
// on the earlier ones having failed, so the frame's larger rectangle colours only its rim. cell
// and texel are written only when the result is true, rgb only when it is false.
bool CounterDesktop::Sample(double sx, double sy, float rgb[3], int* cell, int* texel) const {
  const CounterDialogSetup& d = setup_.dialog;
  auto set = [&](float r, float g, float b) {
    rgb[0] = Linear(r);
    rgb[1] = Linear(g);
    rgb[2] = Linear(b);
  };
  const double cx = sx - d.x, cy = sy - d.y;
  if (cx >= 0 && cx < d.canvasWidth && cy >= 0 && cy < d.canvasHeight) {
    const int column = static_cast<int>(cx);
    const int rowFromBottom = d.canvasHeight - 1 - static_cast<int>(cy);
    if (column < kCounterCanvasWidth && rowFromBottom < kDigitHeight) {
      *cell = column / kDigitWidth;
      *texel = rowFromBottom * kDigitWidth + column % kDigitWidth;
      return true;
    }
    set(0, 0, 0);  // the enlarged canvas is cleared black
    return false;
  }
  const float titleTone = d.dark ? 43 : 238, inkTone = d.dark ? 235 : 25;
  if (cx >= 0 && cx < d.canvasWidth && cy >= -d.titleHeight && cy < 0) {
    const double ty = cy + d.titleHeight;  // from the title bar's top
    const double box = std::max(8.0, d.titleHeight - 10.0);
    const double bx = cx - (d.canvasWidth - box - 6), by = ty - (d.titleHeight - box) / 2;
    bool ink = TitleInk(cx - 10, ty - (d.titleHeight - 10.5) / 2);
    if (bx >= 0 && bx < box && by >= 0 && by < box) {
      // The close box: an X.
      const double m = box * 0.25;
      const double u = bx - m, v = by - m, s = box - 2 * m;
      ink = u >= 0 && u <= s && v >= 0 && v <= s &&
            (std::fabs(u - v) < 1.1 || std::fabs(u + v - s) < 1.1);
    }
    const float tone = ink ? inkTone : titleTone;
    set(tone, tone, tone);
    return false;
  }
  const double f = d.frameWidth;
  if (cx >= -f && cx < d.canvasWidth + f && cy >= -d.titleHeight - f && cy < d.canvasHeight + f) {
    const float tone = d.dark ? 72 : 170;
    set(tone, tone, tone + 6);
    return false;
  }
  DesktopLight(sx, sy, rgb);
  return false;
}

void CounterDesktop::DesktopLight(double sx, double sy, float rgb[3]) const {
  float code[3];
  if (sy >= setup_.height - kTaskBarHeight) {
    // The task bar with its icons.
    const double ix = std::fmod(sx, 48.0), iy = sy - (setup_.height - kTaskBarHeight);
    const bool icon = sx < 48 * 8 && ix > 8 && ix < 40 && iy > 6 && iy < 34;
    const float tone = icon ? 180.0f : 38.0f;
    code[0] = code[1] = tone;
    code[2] = tone + 10;
  } else {
    // A smooth wallpaper.
    const double u = sx / setup_.width, v = sy / setup_.height;
    code[0] = static_cast<float>(30 + 40 * u + 15 * std::sin(7 * v + 3 * u));
    code[1] = static_cast<float>(70 + 50 * v + 15 * std::sin(5 * u));
    code[2] = static_cast<float>(120 + 40 * (1 - v) + 10 * std::cos(9 * u * v));
    // Higher indices lie in front: the search starts at the last window and stops at the first
    // hit. A point that no window covers keeps the wallpaper.
    for (int i = otherCount_ - 1; i >= 0; --i) {
      const Window& w = others_[i];
      if (sx < w.x0 || sx >= w.x1 || sy < w.y0 || sy >= w.y1) continue;
      const double wx = sx - w.x0, wy = sy - w.y0;
      if (wy < 28) {
        for (int c = 0; c < 3; ++c)
          code[c] = w.title[c];
        if (TextInk(wx, wy - 1, setup_.seed + 1000 + i) && wx < 200)
          code[0] = code[1] = code[2] = 245;
      } else {
        const bool ink = TextInk(wx, wy - 28, setup_.seed + static_cast<uint32_t>(i));
        for (int c = 0; c < 3; ++c)
          code[c] = ink ? (setup_.dialog.dark ? 210.0f : 40.0f) : w.body[c];
      }
      break;
    }
  }
  for (int c = 0; c < 3; ++c)
    rgb[c] = Linear(code[c]);
}

// Interpolates between quarter codes. The index stops at 1019 so that i + 1 stays inside the
// table; code 255 then gives a fraction of 1 and lands on the last entry.
float CounterDesktop::Linear(float code) const {
  const float at = std::clamp(code, 0.0f, 255.0f) * 4;
  const int i = std::min(static_cast<int>(at), 1019);
  return linear_[i] + (at - i) * (linear_[i + 1] - linear_[i]);
}
