// Writing a whole output file so that a failed run leaves nothing that could
// pass for a result: the bytes go to a temporary file beside the target,
// which is renamed into place only once everything is written.
#pragma once

#include <string>

// Writes `bytes` to `path`. On failure returns false with a message naming
// the path and the reason in `error`; no file and no temporary remain, and an
// earlier file at `path` is kept.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error);
