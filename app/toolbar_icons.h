// Toolbar pictures: 23 x 23 palette images, one byte per pixel, registered
// under "icon_lib_..." names for the toolbar's "IMAGE" and "IMINACTIVE".
// The art is kept as ASCII rows, apart from the toolkit, so that it can be
// checked and looked at without a display.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

constexpr int kIconSize = 23;

// Index that no palette holds; stands for a character the rows should not use.
constexpr uint8_t kInvalidPixel = 255;

// A palette entry: the index and its colour, "R G B" in decimal or "BGCOLOR".
using PaletteEntry = std::pair<int, const char*>;

struct IconArt {
  const char* name;
  bool origin;  // carries "ORIGIN" "EdPatt", set before the palette
  std::vector<PaletteEntry> palette;
  // kIconSize rows of kIconSize characters: '.' is the index whose colour is
  // "BGCOLOR", '0'..'9' are indices 0..9 and 'a'..'j' indices 10..19.
  const char* const* rows;
};

// All toolbar icons in creation order; an "_inactive" twin shares its rows.
const std::vector<IconArt>& ToolbarIconArt();

// The palette index holding "BGCOLOR", or -1 when there is none.
int BackgroundIndex(const IconArt& icon);

// The palette index a row character stands for, or kInvalidPixel.
uint8_t PixelIndex(char c, int backgroundIndex);

// The kIconSize * kIconSize index bytes, row by row from the top.
std::vector<uint8_t> IconPixels(const IconArt& icon);

// One icon as the toolkit is given it: a kIconSize x kIconSize image of
// `pixels`, then `attributes` set in order ("ORIGIN" first where the icon has
// it, then its palette by index), then registered as `name`.
struct ToolbarImage {
  const char* name;
  std::vector<uint8_t> pixels;
  std::vector<std::pair<std::string, std::string>> attributes;
};
// Every toolbar icon in creation order.
std::vector<ToolbarImage> ToolbarImages();

// Creates every toolbar icon with the toolkit and registers it by name
// (toolbar_icons_build.cpp).
void BuildIcons();
