#include "tools/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// A temporary file beside the target, removed unless it was renamed into place.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& target) : path_(target + ".partial-XXXXXX") {
    const int fd = mkstemp(path_.data());
    if (fd < 0) {
      path_.clear();
      return;
    }
    // mkstemp makes the file private; give it the usual permissions instead.
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    file_.reset(fdopen(fd, "wb"));
    if (!file_) close(fd);
  }
  ~TemporaryFile() {
    file_.reset();
    if (!path_.empty()) std::remove(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  std::FILE* get() const { return file_.get(); }

  // Closes the file and renames it to target; false with errno set on failure.
  bool CommitAs(const std::string& target) {
    std::FILE* const f = file_.release();
    if (std::fclose(f) != 0 || std::rename(path_.c_str(), target.c_str()) != 0) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
};

}  // namespace

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error) {
  TemporaryFile temp(path);
  const auto failed = [&](const char* what) {
    *error = path + ": " + what + ": " + std::strerror(errno);
    return false;
  };
  if (!temp.get()) return failed("cannot write");
  if (std::fwrite(bytes.data(), 1, bytes.size(), temp.get()) != bytes.size() ||
      std::fflush(temp.get()) != 0 || fsync(fileno(temp.get())) != 0) {
    return failed("write failed");
  }
  if (!temp.CommitAs(path)) return failed("write failed");
  return true;
}
