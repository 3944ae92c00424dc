// The text of vistaro-sync's --region, --left-region and --right-region.
// What is accepted is four numbers in range with room for the strip, and it
// reads back the same when written out again; a refusal leaves the region
// untouched.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/sync/region_argument.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256) return -1;
  // An argument cannot hold a NUL: it ends there.
  const std::string text(reinterpret_cast<const char*>(data), size);
  PixelRect region{-1, -2, -3, -4};
  if (!ParseRegion(text.c_str(), &region)) {
    Check(region.x == -1 && region.y == -2 && region.width == -3 && region.height == -4);
    return 0;
  }
  Check(region.x >= 0 && region.x <= 100000 && region.y >= 0 && region.y <= 100000);
  Check(region.width >= 16 && region.width <= 100000);
  Check(region.height >= 8 && region.height <= 100000);
  char again[64];
  std::snprintf(again, sizeof again, "%d,%d,%d,%d", region.x, region.y, region.width,
                region.height);
  PixelRect reread;
  Check(ParseRegion(again, &reread));
  Check(reread.x == region.x && reread.y == region.y && reread.width == region.width &&
        reread.height == region.height);
  return 0;
}
