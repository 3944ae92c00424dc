// Numbers given on a command line.
#pragma once

#include <cerrno>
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

// A whole-number option's value: the whole text a decimal integer within
// [low, high].
inline bool WholeNumberValue(const char* text, int low, int high, int* value) {
  char* end = nullptr;
  errno = 0;
  const long parsed = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno != 0 || parsed < low || parsed > high) return false;
  *value = static_cast<int>(parsed);
  return true;
}
