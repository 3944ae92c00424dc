// The counter's digit pictures as built next to the program: read back through
// the imaging adapter, compared with the art they were made from, and told
// apart by a plain template-matching reader after the blur and shrinking a
// camera recording brings.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "counter/digit_art.h"
#include "media/image_file.h"

namespace {

constexpr int kWidth = kDigitPictureWidth;
constexpr int kHeight = kDigitPictureHeight;

// A grey picture, top row first.
struct Grey {
  int width = 0;
  int height = 0;
  std::vector<double> values;
  double at(int x, int y) const { return values[static_cast<size_t>(y) * width + x]; }
  double& at(int x, int y) { return values[static_cast<size_t>(y) * width + x]; }
};

Grey Blank(int width, int height) {
  return {width, height, std::vector<double>(static_cast<size_t>(width) * height, 0.0)};
}

Grey Art(int digit) {
  std::vector<uint8_t> rgb(kDigitPictureBytes);
  RenderDigitPicture(digit, rgb.data());
  Grey grey = Blank(kWidth, kHeight);
  for (size_t i = 0; i < grey.values.size(); ++i)
    grey.values[i] = rgb[i * 3];
  return grey;
}

std::string PicturePath(int digit) {
  return std::string(VISTARO_BINARY_DIR) + "/" + std::to_string(digit) + ".jpg";
}

// A built picture read as the program reads it: packed RGB, bottom row first.
std::vector<uint8_t> ReadPicture(int digit) {
  int error = -1;
  ImageFile* file = ImageFileOpen(PicturePath(digit).c_str(), &error);
  if (!file) {
    ADD_FAILURE() << PicturePath(digit) << ": error " << error;
    return {};
  }
  int width = 0, height = 0, colorMode = 0, dataType = -1;
  std::vector<uint8_t> rgb;
  if (ImageFileReadInfo(file, 0, &width, &height, &colorMode, &dataType) == kImageErrNone) {
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    EXPECT_EQ(colorMode, kImageColorRgb);
    EXPECT_EQ(dataType, kImageDataByte);
    const int size = ImageDataSize(width, height, colorMode, dataType);
    EXPECT_EQ(size, static_cast<int>(kDigitPictureBytes));
    if (size == static_cast<int>(kDigitPictureBytes)) {
      rgb.resize(kDigitPictureBytes);
      EXPECT_EQ(ImageFileReadData(file, rgb.data(), 0, kImageColorRgb), kImageErrNone);
    }
  } else {
    ADD_FAILURE() << PicturePath(digit) << ": no picture info";
  }
  ImageFileClose(file);
  return rgb;
}

// The picture's mean of R, G and B, turned top row first.
Grey GreyTopRowFirst(const std::vector<uint8_t>& bottomUp) {
  Grey grey = Blank(kWidth, kHeight);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t* p = &bottomUp[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 3];
      grey.at(x, y) = (p[0] + p[1] + p[2]) / 3.0;
    }
  }
  return grey;
}

// Gaussian blur, separable, edges repeated.
Grey Blur(const Grey& in, double sigma) {
  if (sigma <= 0) return in;
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<double> kernel(2 * radius + 1);
  double sum = 0;
  for (int i = -radius; i <= radius; ++i)
    sum += kernel[i + radius] = std::exp(-i * i / (2 * sigma * sigma));
  for (double& k : kernel)
    k /= sum;
  Grey across = Blank(in.width, in.height);
  Grey out = Blank(in.width, in.height);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      double v = 0;
      for (int i = -radius; i <= radius; ++i)
        v += kernel[i + radius] * in.at(std::clamp(x + i, 0, in.width - 1), y);
      across.at(x, y) = v;
    }
  }
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      double v = 0;
      for (int i = -radius; i <= radius; ++i)
        v += kernel[i + radius] * across.at(x, std::clamp(y + i, 0, in.height - 1));
      out.at(x, y) = v;
    }
  }
  return out;
}

// Box average over factor x factor blocks: a camera that sees the picture smaller.
Grey Shrink(const Grey& in, int factor) {
  Grey out = Blank(in.width / factor, in.height / factor);
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      double sum = 0;
      for (int j = 0; j < factor; ++j) {
        for (int i = 0; i < factor; ++i)
          sum += in.at(x * factor + i, y * factor + j);
      }
      out.at(x, y) = sum / (factor * factor);
    }
  }
  return out;
}

// Light falling off from left to right to a third, a grey veil and noise.
Grey DimUnevenNoisy(const Grey& in) {
  Grey out = in;
  uint32_t state = 12345;
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) {
      state = state * 1664525u + 1013904223u;
      const double noise = (static_cast<double>(state >> 8) / (1u << 24) - 0.5) * 40;
      const double light = 1.0 - 0.66 * x / (in.width - 1);
      out.at(x, y) = 30 + 0.6 * light * in.at(x, y) + noise;
    }
  }
  return out;
}

// Normalised correlation over the field inside the frame (`frame` pixels on
// each side are left out): the frame is the same in every picture.
double Correlation(const Grey& a, const Grey& b, int frame) {
  double sumA = 0, sumB = 0;
  int count = 0;
  for (int y = frame; y < a.height - frame; ++y) {
    for (int x = frame; x < a.width - frame; ++x) {
      sumA += a.at(x, y);
      sumB += b.at(x, y);
      ++count;
    }
  }
  const double meanA = sumA / count;
  const double meanB = sumB / count;
  double ab = 0, aa = 0, bb = 0;
  for (int y = frame; y < a.height - frame; ++y) {
    for (int x = frame; x < a.width - frame; ++x) {
      const double da = a.at(x, y) - meanA;
      const double db = b.at(x, y) - meanB;
      ab += da * db;
      aa += da * da;
      bb += db * db;
    }
  }
  return ab / std::sqrt(aa * bb);
}

// --- Tests ------------------------------------------------------------------

TEST(DigitPictures, ReadBackAsRgbPicturesCloseToTheArt) {
  for (int digit = 0; digit < 10; ++digit) {
    SCOPED_TRACE(digit);
    const std::vector<uint8_t> rgb = ReadPicture(digit);
    ASSERT_EQ(rgb.size(), kDigitPictureBytes);
    const Grey art = Art(digit);
    double total = 0;
    double worst = 0;
    int coloured = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint8_t* p = &rgb[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 3];
        coloured += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 4;
        for (int c = 0; c < 3; ++c) {
          const double error = std::fabs(p[c] - art.at(x, y));
          total += error;
          worst = std::max(worst, error);
        }
      }
    }
    EXPECT_LT(total / kDigitPictureBytes, 0.5);
    EXPECT_LE(worst, 24);
    EXPECT_EQ(coloured, 0);
  }
}

TEST(DigitArt, FrameIsDarkWithAClearFieldInsideIt) {
  constexpr int kClear = 14;  // light band between frame and numeral
  for (int digit = 0; digit < 10; ++digit) {
    SCOPED_TRACE(digit);
    const Grey art = Art(digit);
    int frameWrong = 0, bandWrong = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const int edge = std::min({x, y, kWidth - 1 - x, kHeight - 1 - y});
        if (edge < kDigitFrameWidth) {
          frameWrong += art.at(x, y) != kDigitInk;
        } else if (edge < kDigitFrameWidth + kClear) {
          bandWrong += art.at(x, y) != kDigitPaper;
        }
      }
    }
    EXPECT_EQ(frameWrong, 0);
    EXPECT_EQ(bandWrong, 0);
  }
}

// Every stroke is at least a sixth of the picture wide: an opening (erosion
// then dilation) with a disc of that diameter keeps the numeral's ink.
TEST(DigitArt, StrokesAreAtLeastASixthOfTheWidthThick) {
  const int radius = kWidth / 12;
  std::vector<int> halfRun(2 * radius + 1);
  for (int dy = -radius; dy <= radius; ++dy)
    halfRun[dy + radius] = static_cast<int>(std::floor(std::sqrt(radius * radius - dy * dy)));
  // Whether any pixel of `mask` lies on the disc's rows around (x, y), from
  // row prefix sums.
  const auto discTouches = [&](const std::vector<std::vector<int>>& prefix, int x, int y) {
    for (int dy = -radius; dy <= radius; ++dy) {
      const int row = y + dy;
      if (row < 0 || row >= kHeight) continue;
      const int from = std::max(0, x - halfRun[dy + radius]);
      const int to = std::min(kWidth, x + halfRun[dy + radius] + 1);
      if (prefix[row][to] - prefix[row][from] > 0) return true;
    }
    return false;
  };
  const auto prefixSums = [&](const std::vector<uint8_t>& mask) {
    std::vector<std::vector<int>> prefix(kHeight, std::vector<int>(kWidth + 1, 0));
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x)
        prefix[y][x + 1] = prefix[y][x] + mask[y * kWidth + x];
    }
    return prefix;
  };
  for (int digit = 0; digit < 10; ++digit) {
    SCOPED_TRACE(digit);
    const Grey art = Art(digit);
    // Ink is at least half covered; the frame is left out.
    std::vector<uint8_t> ink(kWidth * kHeight, 0), paper(kWidth * kHeight, 0);
    int inkCount = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const bool frame = std::min({x, y, kWidth - 1 - x, kHeight - 1 - y}) < kDigitFrameWidth;
        const bool dark = art.at(x, y) < (kDigitInk + kDigitPaper) / 2.0;
        ink[y * kWidth + x] = dark && !frame;
        paper[y * kWidth + x] = !dark && !frame;
        inkCount += dark && !frame;
      }
    }
    const auto paperPrefix = prefixSums(paper);
    std::vector<uint8_t> core(kWidth * kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x)
        core[y * kWidth + x] = ink[y * kWidth + x] && !discTouches(paperPrefix, x, y);
    }
    const auto corePrefix = prefixSums(core);
    int lost = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x)
        lost += ink[y * kWidth + x] && !discTouches(corePrefix, x, y);
    }
    EXPECT_LT(lost, inkCount / 100) << lost << " of " << inkCount << " ink pixels in thin parts";
  }
}

// A reader that knows only the sharp art (at the size it sees) takes the
// digit whose template correlates best; the margin is how far ahead it is.
TEST(DigitPictures, TemplateReaderReadsEveryDigitWithAMargin) {
  const struct {
    const char* name;
    double blurSigma;  // in picture pixels, before shrinking
    int shrink;
    bool dimNoisy;
    double minimumMargin;
  } cases[] = {
      {"as written", 0, 1, false, 0.25},
      {"strong blur", 12, 1, false, 0.17},
      {"quarter size", 0, 4, false, 0.22},
      {"quarter size, blurred", 8, 4, false, 0.17},
      {"quarter size, dim, uneven light and noise", 4, 4, true, 0.15},
  };
  std::array<Grey, 10> art;
  std::array<Grey, 10> written;
  for (int digit = 0; digit < 10; ++digit) {
    art[digit] = Art(digit);
    const std::vector<uint8_t> rgb = ReadPicture(digit);
    ASSERT_EQ(rgb.size(), kDigitPictureBytes);
    written[digit] = GreyTopRowFirst(rgb);
  }
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const int frame = (kDigitFrameWidth + entry.shrink - 1) / entry.shrink;
    std::array<Grey, 10> templates;
    for (int digit = 0; digit < 10; ++digit)
      templates[digit] = Shrink(art[digit], entry.shrink);
    double smallest = 1;
    for (int digit = 0; digit < 10; ++digit) {
      Grey seen = Shrink(Blur(written[digit], entry.blurSigma), entry.shrink);
      if (entry.dimNoisy) seen = DimUnevenNoisy(seen);
      int best = -1;
      double bestScore = -2, runnerUp = -2;
      for (int candidate = 0; candidate < 10; ++candidate) {
        const double score = Correlation(seen, templates[candidate], frame);
        if (score > bestScore) {
          runnerUp = bestScore;
          bestScore = score;
          best = candidate;
        } else {
          runnerUp = std::max(runnerUp, score);
        }
      }
      EXPECT_EQ(best, digit);
      EXPECT_GE(bestScore - runnerUp, entry.minimumMargin) << "digit " << digit;
      smallest = std::min(smallest, bestScore - runnerUp);
    }
    std::printf("%s: smallest margin %.3f\n", entry.name, smallest);
  }
}

// Whatever blur or size a reader's templates have, no two digits look alike:
// any two pictures blurred or shrunk the same way correlate below a limit.
TEST(DigitArt, NoTwoDigitsLookAlikeBlurredOrShrunk) {
  const struct {
    const char* name;
    double blurSigma;
    int shrink;
    double limit;
  } cases[] = {{"sharp", 0, 1, 0.75}, {"strong blur", 12, 1, 0.72}, {"quarter size", 0, 4, 0.78}};
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    std::array<Grey, 10> pictures;
    for (int digit = 0; digit < 10; ++digit)
      pictures[digit] = Shrink(Blur(Art(digit), entry.blurSigma), entry.shrink);
    const int frame = (kDigitFrameWidth + entry.shrink - 1) / entry.shrink;
    double closest = -1;
    int first = -1, second = -1;
    for (int a = 0; a < 10; ++a) {
      for (int b = a + 1; b < 10; ++b) {
        const double score = Correlation(pictures[a], pictures[b], frame);
        EXPECT_LT(score, entry.limit) << a << " and " << b;
        if (score > closest) {
          closest = score;
          first = a;
          second = b;
        }
      }
    }
    std::printf("%s: closest pair %d and %d at %.3f\n", entry.name, first, second, closest);
  }
}

}  // namespace
