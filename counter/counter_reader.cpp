#include "counter/counter_reader.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "counter/counter_blend.h"
#include "counter/counter_strip_align.h"
#include "counter/counter_strip_proposals.h"

namespace {

constexpr int kCellSamples = kCellSampleWidth * kCellSampleHeight;
constexpr double kSampleStep = kStripCellWidth / kCellSampleWidth;  // art pixels per sample

// A field with this share of its samples at or above this code is
// clipped.
constexpr float kClipCode = 250;
constexpr float kClippedShare = 0.2f;
// A clipped template must fit this much better to be taken: paper just at
// the top code is not clipping, and there the blend fit still holds.
constexpr float kClipGain = 0.02f;

// The frame must be darker than the band of field inside it. Only a shallow
// dip is asked for: on a small strip seen through a soft lens the thin frame
// keeps little of its contrast, and the digits' own tests decide.
constexpr float kMinFrameContrast = 4.0f;

// Samples one cell through the homography; `perSide` samples along each
// axis are averaged for each grid point when the cell is large in the
// picture. False when a sample falls off the picture.
bool SampleCell(const GreyPicture& grey, const PlaneHomography& h, int cell, int perSide,
                std::vector<float>* grid) {
  grid->resize(kCellSamples);
  for (int ty = 0; ty < kCellSampleHeight; ++ty) {
    for (int tx = 0; tx < kCellSampleWidth; ++tx) {
      float sum = 0;
      for (int j = 0; j < perSide; ++j) {
        for (int i = 0; i < perSide; ++i) {
          const PlanePoint strip = {
              kStripCellWidth * cell + (tx + (i + 0.5) / perSide) * kSampleStep,
              (ty + (j + 0.5) / perSide) * kSampleStep};
          PlanePoint at;
          float value = 0;
          if (!MapPlanePoint(h, strip, &at) || !SampleGrey(grey, at.x, at.y, &value)) return false;
          sum += value;
        }
      }
      (*grid)[ty * kCellSampleWidth + tx] = sum / (perSide * perSide);
    }
  }
  return true;
}

// Mean of the samples whose distance from the grid's edge is in [from, to).
float RingMean(const std::vector<float>& grid, int from, int to) {
  double sum = 0;
  int count = 0;
  for (int y = 0; y < kCellSampleHeight; ++y) {
    for (int x = 0; x < kCellSampleWidth; ++x) {
      const int edge = std::min({x, y, kCellSampleWidth - 1 - x, kCellSampleHeight - 1 - y});
      if (edge >= from && edge < to) {
        sum += grid[y * kCellSampleWidth + x];
        ++count;
      }
    }
  }
  return count ? static_cast<float>(sum / count) : 0.0f;
}

struct CellMatch {
  int digit = -1;
  float score = -1;
  float margin = 0;
  bool whole = false;    // no part of the cell stands out from the match
  bool clipped = false;  // matched as a clipped screen
};

// `seen` receives the field (zero mean, unit length) and its correlations,
// for reading a blend when the cell is not one digit.
CellMatch MatchCell(const std::vector<float>& grid, const DigitTemplates& templates,
                    BlendCell* seen) {
  CellMatch match;
  std::vector<float>& field = seen->field;
  field.resize(kCellFieldSamples);
  double sum = 0;
  for (int y = 0; y < kCellFieldHeight; ++y) {
    for (int x = 0; x < kCellFieldWidth; ++x) {
      const float v = grid[(y + kCellSampleFrame) * kCellSampleWidth + x + kCellSampleFrame];
      field[y * kCellFieldWidth + x] = v;
      sum += v;
    }
  }
  const float mean = static_cast<float>(sum / kCellFieldSamples);
  double energy = 0;
  for (float& v : field) {
    v -= mean;
    energy += static_cast<double>(v) * v;
  }
  seen->flat = energy < 1e-3;
  if (seen->flat) return match;
  const float scale = static_cast<float>(1.0 / std::sqrt(energy));
  for (float& v : field)
    v *= scale;

  // Every digit and level at once: each lane adds its products in the
  // order one dot product would, so the scores are the same to the bit, and
  // the lanes fill the vector unit instead of waiting on one sum.
  std::array<float, kFieldLanes> dots = {};
  const float* t = templates.fieldBySample.data();
  for (int i = 0; i < kCellFieldSamples; ++i, t += kFieldLanes) {
    const float f = field[i];
    for (int lane = 0; lane < kFieldLanes; ++lane)
      dots[lane] += f * t[lane];
  }
  float runnerUp = -1;
  int bestLevel = 0;
  for (int digit = 0; digit < 10; ++digit) {
    float digitScore = -1;
    int digitLevel = 0;
    for (int level = 0; level < kTemplateBlurLevels; ++level) {
      const float dot = dots[digit * kTemplateBlurLevels + level];
      seen->correlation[digit][level] = dot;
      if (dot > digitScore) {
        digitScore = dot;
        digitLevel = level;
      }
    }
    if (digitScore > match.score) {
      runnerUp = match.score;
      match.score = digitScore;
      match.digit = digit;
      bestLevel = digitLevel;
    } else {
      runnerUp = std::max(runnerUp, digitScore);
    }
  }
  match.margin = match.score - runnerUp;

  // A clipped screen: much of the field at the top code. A digit not
  // clearly told is compared again as such a camera shows it, and the
  // clipping that fits best is taken (never a mix of clipped and unclipped
  // scores).
  int clipped = 0;
  for (int i = 0; i < kCellFieldSamples; ++i) {
    const int y = i / kCellFieldWidth, x = i % kCellFieldWidth;
    clipped += grid[(y + kCellSampleFrame) * kCellSampleWidth + x + kCellSampleFrame] >= kClipCode;
  }
  const std::vector<float>* model = &templates.field[match.digit][bestLevel];
  const float unclipped = match.score;
  const bool clear = match.score >= kMinDigitScore && match.margin >= kMinDigitMargin;
  if (!clear && clipped >= kClippedShare * kCellFieldSamples) {
    for (int clip = 0; clip < kClipLevels; ++clip) {
      CellMatch withClip;
      float second = -1;
      int level = 0;
      for (int digit = 0; digit < 10; ++digit) {
        for (int l = 0; l < kTemplateBlurLevels; ++l) {
          const std::vector<float>& t = templates.clippedField[clip][digit][l];
          float dot = 0;
          for (int i = 0; i < kCellFieldSamples; ++i)
            dot += field[i] * t[i];
          if (dot > withClip.score) {
            if (digit != withClip.digit) second = withClip.score;
            withClip.score = dot;
            withClip.digit = digit;
            level = l;
          } else if (digit != withClip.digit) {
            second = std::max(second, dot);
          }
        }
      }
      if (withClip.score > std::max(match.score, unclipped + kClipGain)) {
        match.clipped = true;
        match.digit = withClip.digit;
        match.score = withClip.score;
        match.margin = withClip.score - second;
        model = &templates.clippedField[clip][withClip.digit][level];
      }
    }
  }

  // Where the misfit lies: evenly spread for a true match seen through blur
  // and noise, piled up in one block where something covers the cell.
  match.whole = MisfitSpreadEvenly(field.data(), model->data(), match.score);
  return match;
}

bool Inside(const GreyPicture& grey, PlanePoint p) {
  return p.x >= -0.5 && p.y >= -0.5 && p.x <= grey.width - 0.5 && p.y <= grey.height - 0.5;
}

PixelRect Bounds(const std::array<PlanePoint, 4>& corners, double grow) {
  double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
  for (const PlanePoint& p : corners) {
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  const double dx = (maxX - minX) * grow, dy = (maxY - minY) * grow;
  PixelRect r;
  r.x = static_cast<int>(std::floor(minX - dx));
  r.y = static_cast<int>(std::floor(minY - dy));
  r.width = static_cast<int>(std::ceil(maxX + dx)) - r.x + 1;
  r.height = static_cast<int>(std::ceil(maxY + dy)) - r.y + 1;
  return r;
}

PixelRect Intersect(const PixelRect& a, const PixelRect& b) {
  const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
  const int x1 = std::min(a.x + a.width, b.x + b.width);
  const int y1 = std::min(a.y + a.height, b.y + b.height);
  return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

}  // namespace

const char* CounterStatusName(CounterStatus status) {
  switch (status) {
    case CounterStatus::kRead:
      return "read";
    case CounterStatus::kNoStrip:
      return "no counter";
    case CounterStatus::kOutside:
      return "off the picture";
    case CounterStatus::kUnsure:
      return "unsure";
    case CounterStatus::kMixed:
      return "mixed";
  }
  return "";
}

CounterReading ReadCounterStrip(const GreyPicture& grey, const DigitTemplates& templates,
                                const StripLocation& strip) {
  CounterReading reading;
  reading.corners = strip.corners;
  reading.status = CounterStatus::kOutside;
  for (const PlanePoint& p : strip.corners) {
    if (!Inside(grey, p)) return reading;
  }
  // A cell twice the grid's size in the picture or bigger: average 2 or 3
  // samples per axis for each grid point.
  const int perSide = std::clamp(
      static_cast<int>(std::lround(strip.fieldWidth * kStripCellWidth / 156.0 / kCellSampleWidth)),
      1, 3);
  std::vector<float> grid;
  std::array<BlendCell, 4> cells;
  bool sure = true, framed = true, clipped = false;
  int number = 0;
  for (int cell = 0; cell < 4; ++cell) {
    if (!SampleCell(grey, strip.stripToPicture, cell, perSide, &grid)) return reading;
    const float frame = RingMean(grid, 0, 2);
    const float band = RingMean(grid, 3, 5);
    const CellMatch match = MatchCell(grid, templates, &cells[cell]);
    reading.digits[cell] = match.digit;
    reading.scores[cell] = match.score;
    reading.margins[cell] = match.margin;
    // Clipping flattens the thin frame into the paper: there the digits'
    // match alone holds, and the frame must only not be lighter. The blend
    // fit knows no clipping: a clipped cell is read as one digit or not.
    const bool cellFramed =
        match.digit >= 0 && band - frame >= (match.clipped ? 0.0f : kMinFrameContrast);
    clipped = clipped || match.clipped;
    const bool cellSure = cellFramed && match.score >= kMinDigitScore &&
                          match.margin >= kMinDigitMargin && match.whole;
    framed = framed && cellFramed;
    sure = sure && cellSure;
    number = number * 10 + std::max(0, match.digit);
    cells[cell].sure = cellSure;
    cells[cell].digit = match.digit;
  }
  reading.status = sure ? CounterStatus::kRead : CounterStatus::kUnsure;
  reading.number = sure ? number : -1;
  if (!framed || clipped) return reading;
  // Every cell clearly framed: an exposure across a tick shows two numbers,
  // and a faint second one may still let the first read as one number.
  const double fieldPixels =
      strip.fieldWidth * strip.fieldWidth * kCellFieldHeight / static_cast<double>(kCellFieldWidth);
  const BlendReading blend = ReadBlend(cells, templates, fieldPixels, reading.number);
  if (blend.verdict == BlendVerdict::kBlend) {
    reading.status = CounterStatus::kRead;
    reading.number = blend.number;
    reading.nextNumber = blend.next;
    reading.share = blend.share;
    reading.shareSd = blend.shareSd;
    reading.blendByResponse = blend.byResponse;
  } else if (!sure && blend.verdict == BlendVerdict::kMixed) {
    reading.status = CounterStatus::kMixed;
  }
  return reading;
}

CounterReading ReadCounter(const GreyPicture& grey, const DigitTemplates& templates,
                           const PixelRect& area, StripLocation* strip) {
  const PixelRect whole = {0, 0, grey.width, grey.height};
  const PixelRect where = area.width > 0 ? Intersect(area, whole) : whole;
  CounterReading first;
  bool located = false;
  const auto consider = [&](const StripLocation& found) {
    const CounterReading reading = ReadCounterStrip(grey, templates, found);
    if (reading.status == CounterStatus::kRead || !located) {
      first = reading;
      if (strip) *strip = found;
    }
    located = true;
    return reading.status == CounterStatus::kRead;
  };
  for (const StripLocation& found : FindCounterStrips(grey, where)) {
    if (consider(found)) return first;
  }
  if (located) return first;
  // Too small for its fields to be found one by one: rows of numerals,
  // aligned to the picture; a row the strip's structure does not explain is
  // no strip.
  std::vector<StripFit> fits;
  for (const auto& corners : ProposeStrips(grey, where, EstimateNoise(grey, where))) {
    // Rows overlapping a strip aligned already lead to the same strip.
    const bool seen = std::any_of(fits.begin(), fits.end(), [&](const StripFit& f) {
      for (int k = 0; k < 4; ++k) {
        if (std::hypot(corners[k].x - f.location.corners[k].x,
                       corners[k].y - f.location.corners[k].y) > 0.3 * f.cellPx) {
          return false;
        }
      }
      return true;
    });
    StripFit fit;
    if (seen || !AlignStrip(grey, templates, corners, &fit)) continue;
    fits.push_back(fit);
    if (fit.structureScore >= kMinStructureScore && consider(fit.location)) return first;
  }
  return first;
}

CounterReading ReadCounterInStream(CounterStream* stream, const uint8_t* frame, int width,
                                   int height) {
  struct Whole : FrameRows {
    explicit Whole(const uint8_t* rgb) : rgb(rgb) {}
    const uint8_t* Rows(int, int) override { return rgb; }
    const uint8_t* rgb;
  } whole(frame);
  return ReadCounterInStream(stream, &whole, width, height);
}

CounterReading ReadCounterInStream(CounterStream* stream, FrameRows* frame, int width, int height) {
  const PixelRect whole = {0, 0, width, height};
  const PixelRect area = stream->area.width > 0 ? Intersect(stream->area, whole) : whole;
  // A still camera: the strip is where it was, and only its rows (and one
  // more each side, for the bilinear samples) need to be grey.
  const bool rowsOnly =
      stream->stripKnown && stream->grey.width == width && stream->grey.height == height;
  if (rowsOnly) {
    const PixelRect rows = Bounds(stream->strip.corners, 0);
    const int first = rows.y - 1, end = rows.y + rows.height + 1;
    GreyFromFrameRows(frame->Rows(first, end), width, height, first, end, &stream->grey);
  } else {
    GreyFromFrame(frame->Rows(0, height), width, height, &stream->grey);
  }
  if (stream->stripKnown) {
    const CounterReading reading =
        ReadCounterStrip(stream->grey, *stream->templates, stream->strip);
    if (reading.status == CounterStatus::kRead) return reading;
    if (rowsOnly) GreyFromFrame(frame->Rows(0, height), width, height, &stream->grey);
  }
  stream->stripKnown = false;
  const auto remember = [&](const CounterReading& reading) {
    stream->nearKnown = reading.status != CounterStatus::kNoStrip;
    if (stream->nearKnown) stream->near = Intersect(Bounds(reading.corners, 0.5), area);
    stream->stripKnown = reading.status == CounterStatus::kRead;
  };
  StripLocation strip;
  if (stream->nearKnown) {
    const CounterReading reading =
        ReadCounter(stream->grey, *stream->templates, Intersect(stream->near, area), &strip);
    // Found near where it was: read or not, no need to look elsewhere.
    if (reading.status != CounterStatus::kNoStrip) {
      remember(reading);
      stream->strip = strip;
      return reading;
    }
  }
  const CounterReading reading = ReadCounter(stream->grey, *stream->templates, area, &strip);
  remember(reading);
  stream->strip = strip;
  return reading;
}
