// Checks the toolbar icons without a display: the art and palettes through
// ToolbarIconArt, and what the toolkit is given for each (ToolbarImages).
#include "app/toolbar_icons.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// --- The table the icons must follow ----------------------------------------

struct Expected {
  const char* name;
  bool origin;
  const char* palette;  // "index colour" pairs as listed, BG for "BGCOLOR"
};

const Expected kExpected[] = {
    {"icon_lib_new", true, "0 BG, 1 000 000 000, 2 255 255 255"},
    {"icon_lib_open", true,
     "0 BG, 1 000 000 000, 2 255 255 000, 3 255 255 255, 4 128 128 128, 5 132 132 000"},
    {"icon_lib_save", true, "0 BG, 1 074 074 074, 2 234 234 142, 3 255 255 255"},
    {"icon_lib_save_inactive", true, "0 BG, 1 074 074 074, 2 142 142 142, 3 255 255 255"},
    {"icon_lib_connect", false,
     "0 0 0 0, 1 0 0 255, 2 0 255 0, 3 128 128 128, 4 192 192 192, 5 255 0 0, 7 255 255 255, "
     "6 BG"},
    {"icon_lib_capture", false,
     "0 120 18 25, 1 242 146 153, 2 232 83 94, 3 184 26 36, 4 251 203 207, 5 255 255 255, "
     "6 236 115 123, 7 244 175 179, 8 221 31 45, 9 157 23 32, 10 236 101 110, 11 BG, "
     "12 244 160 168, 13 236 129 136, 14 244 190 194, 15 228 45 57, 16 228 72 82, "
     "17 252 214 212, 18 136 20 28, 19 200 29 42"},
    {"icon_lib_capture_inactive", false,
     "0 96 96 96, 1 96 96 96, 2 96 96 96, 3 96 96 96, 4 96 96 96, 5 192 192 192, 6 96 96 96, "
     "7 96 96 96, 8 96 96 96, 9 96 96 96, 10 96 96 96, 11 BG, 12 96 96 96, 13 96 96 96, "
     "14 96 96 96, 15 96 96 96, 16 96 96 96, 17 96 96 96, 18 96 96 96, 19 96 96 96"},
    {"icon_lib_capture1", true, "0 BG, 1 000 000 000, 2 132 132 132, 3 255 255 255, 4 000 000 132"},
    {"icon_lib_configure", false,
     "0 0 0 0, 1 132 132 0, 2 132 132 132, 3 198 198 198, 4 BG, 5 255 255 0, 6 255 255 255"},
    {"icon_lib_configure_inactive", false,
     "0 96 96 96, 1 96 96 96, 2 132 132 132, 3 198 198 198, 4 BG, 5 192 192 192, "
     "6 192 192 192"},
    {"icon_lib_transfer", true,
     "0 BG, 1 000 000 000, 2 020 016 000, 3 000 000 008, 4 247 255 247, 5 204 204 204, "
     "6 247 247 255, 7 239 239 247, 8 247 255 239, 9 000 000 123, 10 136 135 175, "
     "11 000 008 008, 12 016 004 012, 13 255 255 000, 14 008 000 000, 15 239 247 243"},
    {"icon_lib_freeze", true,
     "0 BG, 1 153 150 158, 2 127 062 032, 3 255 239 239, 4 241 239 209, 5 129 139 079, "
     "6 004 000 000, 7 187 164 039, 8 255 255 148, 9 253 244 188, 10 017 009 000, "
     "11 255 255 214, 12 255 206 008, 13 255 189 008, 14 002 006 008, 15 255 255 222"},
    {"icon_lib_capture_n_frames", true, "0 BG, 1 074 074 074"},
    {"icon_lib_capture_one_frame", true, "0 BG, 1 074 074 074"},
    {"icon_lib_shwoCounter", true, "0 BG, 1 074 074 074"},
    {"icon_lib_print", true,
     "0 BG, 1 074 074 074, 2 214 214 214, 3 255 255 255, 4 255 255 074, 5 165 165 165"},
    {"icon_lib_preview", true,
     "0 BG, 1 074 074 074, 2 255 255 255, 3 165 165 165, 4 214 214 214, 5 074 255 255"},
    {"icon_lib_undo", true, "0 BG, 1 000 000 000"},
    {"icon_lib_redo", true, "0 BG, 1 000 000 000"},
    {"icon_lib_cut", true, "0 BG, 1 000 000 132, 2 000 000 000"},
    {"icon_lib_copy", true, "0 BG, 1 000 000 000, 2 255 255 255, 3 000 000 132"},
    {"icon_lib_paste", true,
     "0 BG, 1 000 000 000, 2 132 132 000, 3 206 206 206, 4 255 255 000, 5 000 000 132, "
     "6 255 255 255"},
    {"icon_lib_zoom_in", true, "0 BG, 1 206 206 206, 2 000 000 000"},
    {"icon_lib_zoom_out", true, "0 BG, 1 206 206 206, 2 000 000 000"},
    {"icon_lib_user1", true, "0 BG, 1 074 074 074"},
    {"icon_lib_user2", true, "0 BG, 1 074 074 074"},
    {"icon_lib_user3", true, "0 BG, 1 074 074 074"},
    {"icon_lib_search", true, "0 BG, 1 000 000 000, 2 255 255 255"},
    {"icon_lib_help", true,
     "0 BG, 1 074 074 074, 2 255 255 255, 3 165 165 165, 4 255 255 074, 5 074 074 165, "
     "6 214 214 214"},
};

std::string Describe(const std::vector<PaletteEntry>& palette) {
  std::string text;
  for (const PaletteEntry& entry : palette) {
    if (!text.empty()) text += ", ";
    const bool background = std::strcmp(entry.second, "BGCOLOR") == 0;
    text += std::to_string(entry.first) + " " + (background ? "BG" : entry.second);
  }
  return text;
}

std::set<int> PaletteIndices(const IconArt& icon) {
  std::set<int> indices;
  for (const PaletteEntry& entry : icon.palette)
    indices.insert(entry.first);
  return indices;
}

const IconArt* FindIcon(const std::string& name) {
  for (const IconArt& icon : ToolbarIconArt())
    if (icon.name == name) return &icon;
  return nullptr;
}

TEST(ToolbarIconsTest, NamesOriginsAndPalettesFollowTheTableInOrder) {
  const std::vector<IconArt>& icons = ToolbarIconArt();
  ASSERT_EQ(icons.size(), std::size(kExpected));
  for (size_t i = 0; i < icons.size(); ++i) {
    SCOPED_TRACE(kExpected[i].name);
    EXPECT_STREQ(icons[i].name, kExpected[i].name);
    EXPECT_EQ(icons[i].origin, kExpected[i].origin);
    EXPECT_EQ(Describe(icons[i].palette), kExpected[i].palette);
  }
}

TEST(ToolbarIconsTest, EveryIconIsA23By23PictureOfItsOwnPaletteAndNotBlank) {
  for (const IconArt& icon : ToolbarIconArt()) {
    SCOPED_TRACE(icon.name);
    ASSERT_NE(icon.rows, nullptr);
    for (int y = 0; y < kIconSize; ++y)
      EXPECT_EQ(std::strlen(icon.rows[y]), static_cast<size_t>(kIconSize)) << "row " << y;

    // '.' must have a "BGCOLOR" entry to stand for.
    EXPECT_GE(BackgroundIndex(icon), 0);
    const std::set<int> palette = PaletteIndices(icon);
    const std::vector<uint8_t> pixels = IconPixels(icon);
    ASSERT_EQ(pixels.size(), static_cast<size_t>(kIconSize * kIconSize));
    std::set<int> used;
    for (size_t i = 0; i < pixels.size(); ++i) {
      EXPECT_EQ(palette.count(pixels[i]), 1u) << "pixel " << i % kIconSize << "," << i / kIconSize
                                              << " is index " << static_cast<int>(pixels[i]);
      used.insert(pixels[i]);
    }
    EXPECT_GE(used.size(), 2u);
  }
}

TEST(ToolbarIconsTest, InactiveTwinsShareThePixelsOfTheirActiveIcon) {
  int twins = 0;
  for (const IconArt& icon : ToolbarIconArt()) {
    const std::string name = icon.name;
    const std::string suffix = "_inactive";
    if (name.size() <= suffix.size() ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    const IconArt* active = FindIcon(name.substr(0, name.size() - suffix.size()));
    ASSERT_NE(active, nullptr) << name;
    EXPECT_EQ(IconPixels(icon), IconPixels(*active)) << name;
    ++twins;
  }
  EXPECT_EQ(twins, 3);  // save, capture, configure
}

TEST(ToolbarIconsTest, RowCharactersMapToPaletteIndices) {
  const int background = 11;
  const struct {
    char c;
    uint8_t index;
  } cases[] = {{'.', 11},
               {'0', 0},
               {'9', 9},
               {'a', 10},
               {'j', 19},
               {'k', kInvalidPixel},
               {' ', kInvalidPixel},
               {'A', kInvalidPixel}};
  for (const auto& test : cases)
    EXPECT_EQ(PixelIndex(test.c, background), test.index) << "'" << test.c << "'";
  EXPECT_EQ(PixelIndex('.', -1), kInvalidPixel);
}

TEST(ToolbarIconsTest, EachImageCarriesItsPixelsThenOriginThenPaletteInTableOrder) {
  const std::vector<ToolbarImage> images = ToolbarImages();
  ASSERT_EQ(images.size(), std::size(kExpected));
  for (size_t i = 0; i < images.size(); ++i) {
    const Expected& expected = kExpected[i];
    SCOPED_TRACE(expected.name);
    const ToolbarImage& image = images[i];
    EXPECT_STREQ(image.name, expected.name);
    const IconArt* icon = FindIcon(expected.name);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(image.pixels, IconPixels(*icon));
    EXPECT_EQ(image.pixels.size(), static_cast<size_t>(kIconSize * kIconSize));

    size_t at = 0;
    if (expected.origin) {
      ASSERT_FALSE(image.attributes.empty());
      EXPECT_EQ(image.attributes[0].first, "ORIGIN");
      EXPECT_EQ(image.attributes[0].second, "EdPatt");
      at = 1;
    }
    std::vector<PaletteEntry> palette;
    for (; at < image.attributes.size(); ++at)
      palette.emplace_back(std::stoi(image.attributes[at].first),
                           image.attributes[at].second.c_str());
    EXPECT_EQ(Describe(palette), expected.palette);
  }
}

}  // namespace
