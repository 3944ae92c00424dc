// Writing a whole output file so that a failed run leaves nothing that could
// pass for a result: the bytes go to a temporary file beside the target,
// which is renamed into place only once everything is written.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/file_handle.h"

// Writes `bytes` to `path`. On failure returns false with a message naming
// the path and the reason in `error`; no file and no temporary remain, and an
// earlier file at `path` is kept.
bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error);

// The same for output produced piece by piece, too long to hold in memory:
// the pieces go to the temporary file beside `path` as they come, and Commit
// renames it into place. An empty `path` means standard output: the pieces
// wait in an anonymous temporary file, copied out by Commit, so a run that
// fails part way writes nothing there either. Destroyed without a Commit, it
// leaves nothing behind.
class WholeFileStream {
 public:
  explicit WholeFileStream(std::string path);
  ~WholeFileStream();
  WholeFileStream(const WholeFileStream&) = delete;
  WholeFileStream& operator=(const WholeFileStream&) = delete;

  // Creates the temporary file; false with a message in `error`.
  bool Open(std::string* error);
  bool Append(const std::string& bytes, std::string* error);
  bool Commit(std::string* error);

 private:
  class Temporary;
  bool Failed(const char* what, std::string* error) const;

  std::string path_;
  std::unique_ptr<Temporary> temporary_;  // beside path_
  FileHandle spool_;                      // for standard output
};
