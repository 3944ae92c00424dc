// Numbers given on a command line.
#pragma once

#include <cmath>
#include <cstdlib>

// A number option's value: the whole text a finite number within [low, high].
inline bool NumberValue(const char* text, double low, double high, double* value) {
  char* end = nullptr;
  const double parsed = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(parsed) || parsed < low || parsed > high) {
    return false;
  }
  *value = parsed;
  return true;
}
