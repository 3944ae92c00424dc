// The ten digit pictures as a counter reader compares them with a camera's
// view of one cell: grey, shrunk to the cell's sampling grid, the frame left
// out, each at a few blur levels, every one with zero mean and unit length so
// that a dot product is a normalised correlation.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

// A cell (one 172 x 256 digit picture) is sampled on this grid: a quarter of
// its pixels along each axis.
constexpr int kCellSampleWidth = 43;
constexpr int kCellSampleHeight = 64;
// Samples along each edge of the grid that fall on the dark frame; the
// comparison uses only the field inside them.
constexpr int kCellSampleFrame = 2;
constexpr int kCellFieldWidth = kCellSampleWidth - 2 * kCellSampleFrame;
constexpr int kCellFieldHeight = kCellSampleHeight - 2 * kCellSampleFrame;
constexpr int kCellFieldSamples = kCellFieldWidth * kCellFieldHeight;
// Blur levels of the templates, in grid samples: a sharp camera and two
// softer ones.
constexpr int kTemplateBlurLevels = 3;
constexpr int kFieldLanes = 32;  // 10 digits x kTemplateBlurLevels, padded
static_assert(10 * kTemplateBlurLevels <= kFieldLanes, "a lane per digit and level");

// Blur levels of the strip's structure model, in grid samples: from a big
// strip seen sharp to a strip of 40 px, a pixel of which spans 4 samples,
// and blurred further for pulling a rough start in.
constexpr int kStructureBlurLevels = 9;
constexpr float kStructureBlurSigmas[kStructureBlurLevels] = {0.5f, 1, 1.5f, 2, 3, 4, 6, 8, 11};

// A screen brighter than the camera's range: the paper and the light side
// of every stroke's edge cut off at the top code. The templates again for
// light amplified by each of these factors, then clipped.
constexpr int kClipLevels = 3;
constexpr float kClipFactors[kClipLevels] = {1.5f, 2, 3};

struct DigitTemplates {
  // [digit][blur level]: kCellFieldSamples values, row after row, top row
  // first; zero mean, unit length.
  std::array<std::array<std::vector<float>, kTemplateBlurLevels>, 10> field;
  // The same values sample by sample: kFieldLanes per sample, lane
  // digit * kTemplateBlurLevels + level (the last lanes 0), so that one pass
  // over a cell's field forms all its correlations side by side, each summed
  // in the order of a single dot product.
  std::vector<float> fieldBySample;
  // For fitting a mix of two digits (counter/counter_blend.h): the same
  // fields on one scale for all digits (paper minus ink = 1), so that light
  // mixed from two digits is the same mix of these; zero mean.
  std::array<std::array<std::vector<float>, kTemplateBlurLevels>, 10> unitField;
  // The mean of each unitField before its mean was removed, on the scale
  // where ink is 0 and paper 1.
  std::array<std::array<float, kTemplateBlurLevels>, 10> unitMean = {};
  // [blur level][p][q]: dot products of unitField p and q.
  std::array<std::array<std::array<double, 10>, 10>, kTemplateBlurLevels> unitProducts = {};
  // What every cell shows whatever its digit, for aligning a strip before
  // it is read: the whole cell grid (frame included) averaged over the ten
  // digits, ink 0 and paper 1, at each of kStructureBlurSigmas.
  std::array<std::vector<float>, kStructureBlurLevels> structure;
  // [clip level][digit][blur level]: as `field`, from the unit fields
  // amplified by kClipFactors and clipped at paper.
  std::array<std::array<std::array<std::vector<float>, kTemplateBlurLevels>, 10>, kClipLevels>
      clippedField;
  // [digit][level]: each digit's whole cell grid on the same scale, for
  // aligning a strip whose digits can be told.
  std::array<std::array<std::vector<float>, kStructureBlurLevels>, 10> cell;
};

// From ten pictures of 172 x 256 packed RGB, top row first (digit d at
// index d). Returns false when a picture has the wrong size or no contrast.
bool MakeDigitTemplates(const std::array<std::vector<uint8_t>, 10>& pictures,
                        DigitTemplates* templates);

// From the digit art the counter's pictures are drawn from.
const DigitTemplates& BuiltInDigitTemplates();
