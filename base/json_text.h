// JSON text for the programs' machine-readable outputs.
#pragma once

#include <string>

// `text` as a JSON string literal: quotes and backslashes escaped, control
// characters as \u00XX; other bytes pass through (the files name UTF-8 paths).
std::string JsonString(const std::string& text);
