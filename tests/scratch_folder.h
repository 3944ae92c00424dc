// Where tests, fuzz targets and benchmarks put the files they make: one
// folder per process under $TMPDIR (/tmp when it is unset or empty), removed
// with everything in it when the process ends, whether its tests passed or
// not. Nothing here needs GoogleTest, so the fuzz targets and the
// benchmarks use it as the tests do.
#pragma once

#include <errno.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

// The folder temporary files belong in, as mktemp(1) sees it.
inline std::string TemporaryRoot() {
  const char* root = std::getenv("TMPDIR");
  return root && *root ? root : "/tmp";
}

inline const std::string& ProcessScratchFolder();

// A fresh private folder, removed with everything in it when the object
// goes. Only the process that made it removes it: a forked child that exits
// normally leaves its parent's files alone. A folder that cannot be made
// stops the process, naming the place: nothing could be tested without it.
class ScratchFolder {
 public:
  // `prefix` + six random characters, inside `parent`.
  ScratchFolder(const std::string& parent, const std::string& prefix) : owner_(getpid()) {
    std::string pattern = parent + "/" + prefix + "XXXXXX";
    if (!mkdtemp(pattern.data())) {
      std::fprintf(stderr, "cannot make a scratch folder in %s: %s\n", parent.c_str(),
                   std::strerror(errno));
      std::abort();
    }
    // Absolute, so that tests that change the working folder still find it.
    std::error_code error;
    path_ = std::filesystem::absolute(pattern, error).string();
    if (error) path_ = pattern;
  }
  // Inside the process's own folder, so a crash leaves one folder to find.
  ScratchFolder() : ScratchFolder(ProcessScratchFolder(), "scratch") {}
  ~ScratchFolder() {
    std::error_code ignored;
    if (getpid() == owner_) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  pid_t owner_;
  std::string path_;
};

// This process's folder under TemporaryRoot(), made on first use and named
// after the program (a folder left by a crash says whose it was); removed at
// exit, after main returns or exit() is called.
inline const std::string& ProcessScratchFolder() {
  static const ScratchFolder folder(TemporaryRoot(),
                                    std::string(program_invocation_short_name) + "-");
  return folder.path();
}

// A file name in this process's folder.
inline std::string ScratchPath(const std::string& name) {
  return ProcessScratchFolder() + "/" + name;
}
