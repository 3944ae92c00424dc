/*
 * Turns ten digit pictures into the grids that picture cells are compared with. Each RGB picture
 * is averaged down to a small grey grid, and one ink level and one contrast are taken over all
 * ten. Every grid is then blurred at several strengths and stored as zero-mean, unit-length
 * fields, as fields on a common ink-to-paper scale, and as whole cells with their frame. The ink
 * and contrast pass has to finish before any template is made, and the dot products come last
 * because they read the stored unit fields.
 */
#include "counter/counter_templates.h"

#include <algorithm>
#include <cmath>

#include "counter/digit_art.h"

namespace {

constexpr int kShrink = kDigitPictureWidth / kCellSampleWidth;  // 4
constexpr float kBlurSigmas[kTemplateBlurLevels] = {0.0f, 0.9f, 1.8f};

// Separable Gaussian blur of a grid, edges repeated.
std::vector<float> Blur(const std::vector<float>& in, int width, int height, float sigma) {
  // A zero sigma would give a kernel of the single value exp(0 / 0), which is not a number and
  // would spread to the whole grid.
  if (sigma <= 0) return in;
  // Three sigmas hold nearly all of the bell: sigma 0.9 gives radius 3 and 7 weights, sigma 1.8
  // gives radius 6 and 13.
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
  // With weights summing to one, an even area keeps its grey level despite the cut-off tails.
  for (float& k : kernel)
    k /= sum;
  std::vector<float> across(in.size()), out(in.size());
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float v = 0;
      for (int i = -radius; i <= radius; ++i)
        v += kernel[i + radius] * in[y * width + std::clamp(x + i, 0, width - 1)];
      across[y * width + x] = v;
    }
  }
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float v = 0;
      for (int i = -radius; i <= radius; ++i)
        v += kernel[i + radius] * across[std::clamp(y + i, 0, height - 1) * width + x];
      out[y * width + x] = v;
    }
  }
  return out;
}

// The mean of the field inside the frame.
double FieldMean(const std::vector<float>& grid) {
  double sum = 0;
  for (int y = 0; y < kCellFieldHeight; ++y) {
    for (int x = 0; x < kCellFieldWidth; ++x)
      sum += grid[(y + kCellSampleFrame) * kCellSampleWidth + x + kCellSampleFrame];
  }
  return sum / kCellFieldSamples;
}

// The field inside the frame, zero mean.
void CentredField(const std::vector<float>& grid, std::vector<float>* field) {
  field->resize(kCellFieldSamples);
  for (int y = 0; y < kCellFieldHeight; ++y) {
    for (int x = 0; x < kCellFieldWidth; ++x)
      (*field)[y * kCellFieldWidth + x] =
          grid[(y + kCellSampleFrame) * kCellSampleWidth + x + kCellSampleFrame];
  }
  const float mean = static_cast<float>(FieldMean(grid));
  for (float& v : *field)
    v -= mean;
}

// The field inside the frame, zero mean and unit length; false when flat.
bool NormalisedField(const std::vector<float>& grid, std::vector<float>* field) {
  CentredField(grid, field);
  double energy = 0;
  for (const float v : *field)
    energy += static_cast<double>(v) * v;
  // Dividing by the length of a nearly flat field would only magnify rounding errors.
  if (energy < 1e-6) return false;
  const float scale = static_cast<float>(1.0 / std::sqrt(energy));
  for (float& v : *field)
    v *= scale;
  return true;
}

}  // namespace

bool MakeDigitTemplates(const std::array<std::vector<uint8_t>, 10>& pictures,
                        DigitTemplates* templates) {
  std::array<std::vector<float>, 10> grids;
  double contrast = 0, ink = 0;  // paper minus ink, and ink: the means over the digits
  for (int digit = 0; digit < 10; ++digit) {
    const std::vector<uint8_t>& rgb = pictures[digit];
    if (rgb.size() != kDigitPictureBytes) return false;
    // Box average over kShrink x kShrink pixels (the picture is exactly
    // kShrink times the grid).
    std::vector<float>& grid = grids[digit];
    grid.assign(kCellSampleWidth * kCellSampleHeight, 0.0f);
    for (int y = 0; y < kDigitPictureHeight; ++y) {
      for (int x = 0; x < kDigitPictureWidth; ++x) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * kDigitPictureWidth + x) * 3];
        // Green counts double. A white pixel adds 1020 / 64 = 15.94, so the 16 pixels of a sample
        // sum to 255.
        grid[(y / kShrink) * kCellSampleWidth + x / kShrink] +=
            (p[0] + 2.0f * p[1] + p[2]) / (4.0f * kShrink * kShrink);
      }
    }
    std::vector<float> field;
    CentredField(grid, &field);
    const auto [darkest, lightest] = std::minmax_element(field.begin(), field.end());
    contrast += (*lightest - *darkest) / 10.0;
    // The field is centred here, so its darkest value is relative to the mean; adding the mean
    // back gives the grey level of the ink.
    ink += (*darkest + FieldMean(grid)) / 10.0;
  }
  if (contrast < 1e-3) return false;
  for (int digit = 0; digit < 10; ++digit) {
    for (int level = 0; level < kTemplateBlurLevels; ++level) {
      // Blurring the whole cell before the field is cut out lets the frame bleed into the field's
      // rim.
      std::vector<float> blurred =
          Blur(grids[digit], kCellSampleWidth, kCellSampleHeight, kBlurSigmas[level]);
      if (!NormalisedField(blurred, &templates->field[digit][level])) return false;
      // Ink becomes 0 and paper 1: with ink 40 and contrast 200, grey 140 becomes 0.5. All digits
      // share both numbers, so their differences in strength survive.
      for (float& v : blurred)
        v = static_cast<float>((v - ink) / contrast);
      CentredField(blurred, &templates->unitField[digit][level]);
      templates->unitMean[digit][level] = static_cast<float>(FieldMean(blurred));
      for (int clip = 0; clip < kClipLevels; ++clip) {
        std::vector<float> clipped = blurred;
        // Copies an overexposed cell: at a factor of 1.5, 0.8 would reach 1.2 and is held at 1,
        // while 0.4 becomes 0.6.
        for (float& v : clipped)
          v = std::min(kClipFactors[clip] * v, 1.0f);
        if (!NormalisedField(clipped, &templates->clippedField[clip][digit][level])) return false;
      }
    }
  }
  // All templates' values for one sample lie side by side, so one pass over the samples can feed
  // every dot product. With three levels, digit 2 at level 1 is lane 7; lanes without a template
  // stay zero.
  templates->fieldBySample.assign(static_cast<size_t>(kCellFieldSamples) * kFieldLanes, 0.0f);
  for (int digit = 0; digit < 10; ++digit) {
    for (int level = 0; level < kTemplateBlurLevels; ++level) {
      const std::vector<float>& t = templates->field[digit][level];
      for (int i = 0; i < kCellFieldSamples; ++i)
        templates->fieldBySample[i * kFieldLanes + digit * kTemplateBlurLevels + level] = t[i];
    }
  }
  std::vector<float> mean(grids[0].size(), 0.0f);
  for (int digit = 0; digit < 10; ++digit) {
    std::vector<float> unit = grids[digit];
    for (float& v : unit)
      v = static_cast<float>((v - ink) / contrast);
    for (size_t i = 0; i < mean.size(); ++i)
      mean[i] += unit[i] / 10;
    for (int level = 0; level < kStructureBlurLevels; ++level) {
      templates->cell[digit][level] =
          Blur(unit, kCellSampleWidth, kCellSampleHeight, kStructureBlurSigmas[level]);
    }
  }
  for (int level = 0; level < kStructureBlurLevels; ++level) {
    templates->structure[level] =
        Blur(mean, kCellSampleWidth, kCellSampleHeight, kStructureBlurSigmas[level]);
  }
  for (int level = 0; level < kTemplateBlurLevels; ++level) {
    for (int p = 0; p < 10; ++p) {
      // The product is symmetric, so 55 pairs fill all 100 entries; the diagonal holds each
      // field's squared length.
      for (int q = 0; q <= p; ++q) {
        const std::vector<float>& a = templates->unitField[p][level];
        const std::vector<float>& b = templates->unitField[q][level];
        double dot = 0;
        for (int i = 0; i < kCellFieldSamples; ++i)
          dot += static_cast<double>(a[i]) * b[i];
        templates->unitProducts[level][p][q] = templates->unitProducts[level][q][p] = dot;
      }
    }
  }
  return true;
}

const DigitTemplates& BuiltInDigitTemplates() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const DigitTemplates templates = [] {
    std::array<std::vector<uint8_t>, 10> pictures;
    for (int digit = 0; digit < 10; ++digit) {
      pictures[digit].resize(kDigitPictureBytes);
      RenderDigitPicture(digit, pictures[digit].data());
    }
    DigitTemplates made;
    MakeDigitTemplates(pictures, &made);
    return made;
  }();
  return templates;
}
