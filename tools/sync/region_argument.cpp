/*
 * Reads four comma-separated numbers with strtol and fills the region only once all of them have
 * passed.
 */
#include "tools/sync/region_argument.h"

#include <cerrno>
#include <cstdlib>

bool ParseRegion(const char* text, PixelRect* region) {
  int values[4];
  const char* at = text;
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(at, &end, 10);
    if (end == at || errno != 0 || v < 0 || v > 100000) return false;
    values[i] = static_cast<int>(v);
    if (i < 3 && *end != ',') return false;
    // The text must end at the fourth number, so "0,0,16,8," is refused.
    if (i == 3 && *end != '\0') return false;
    at = end + 1;
  }
  if (values[2] < 16 || values[3] < 8) return false;
  *region = {values[0], values[1], values[2], values[3]};
  return true;
}
