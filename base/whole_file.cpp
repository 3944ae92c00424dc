/*
 * Collects output in a temporary file and lets it reach the target only at the end. TemporaryFile
 * owns both the stream and the name on disk, and its destructor removes what was not renamed.
 * WriteWholeFile uses one for a single buffer; WholeFileStream spreads the same steps over Open,
 * Append and Commit, in that order, or fills a spool when the path is empty.
 */
#include "base/whole_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "base/file_handle.h"

namespace {

// A temporary file beside the target, removed unless it was renamed into place.
class TemporaryFile {
 public:
  // mkstemp needs the six X at the end and overwrites them in path_ with the name it chose.
  // Staying beside the target lets rename work within one directory.
  explicit TemporaryFile(const std::string& target) : path_(target + ".partial-XXXXXX") {
    const int fd = mkstemp(path_.data());
    if (fd < 0) {
      // An empty path_ tells the destructor that there is no file to remove.
      path_.clear();
      return;
    }
    // mkstemp makes the file private; give it the usual permissions instead.
    const mode_t mask = umask(0);
    // The mask can be read only by setting it, so it is put back at once; a mask of 022 gives the
    // file mode 0644.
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
    // The stream is closed even when fclose reports failure, so ownership is given up first to
    // avoid a second close.
    std::FILE* const f = file_.release();
    if (std::fclose(f) != 0 || std::rename(path_.c_str(), target.c_str()) != 0) return false;
    // The name now belongs to the target, so the destructor must not remove it.
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  FileHandle file_;
};

}  // namespace

bool WriteWholeFile(const std::string& path, const std::string& bytes, std::string* error) {
  TemporaryFile temp(path);
  const auto failed = [&](const char* what) {
    *error = path + ": " + what + ": " + std::strerror(errno);
    return false;
  };
  if (!temp.get()) return failed("cannot write");
  // The data is forced to disk before the rename, so write errors surface while the earlier file
  // is still in place.
  if (std::fwrite(bytes.data(), 1, bytes.size(), temp.get()) != bytes.size() ||
      std::fflush(temp.get()) != 0 || fsync(fileno(temp.get())) != 0) {
    return failed("write failed");
  }
  if (!temp.CommitAs(path)) return failed("write failed");
  return true;
}

// A member class can be declared in the header, which the unnamed namespace's TemporaryFile
// cannot.
class WholeFileStream::Temporary : public TemporaryFile {
 public:
  using TemporaryFile::TemporaryFile;
};

WholeFileStream::WholeFileStream(std::string path) : path_(std::move(path)) {}

// Defined here because destroying temporary_ needs the complete Temporary type.
WholeFileStream::~WholeFileStream() = default;

bool WholeFileStream::Failed(const char* what, std::string* error) const {
  *error = (path_.empty() ? std::string("standard output") : path_) + ": " + what + ": " +
           std::strerror(errno);
  return false;
}

bool WholeFileStream::Open(std::string* error) {
  if (path_.empty()) {
    spool_.reset(std::tmpfile());
    if (!spool_) return Failed("cannot make a temporary file", error);
    return true;
  }
  temporary_ = std::make_unique<Temporary>(path_);
  if (!temporary_->get()) {
    temporary_.reset();
    return Failed("cannot write", error);
  }
  return true;
}

bool WholeFileStream::Append(const std::string& bytes, std::string* error) {
  std::FILE* const f = spool_ ? spool_.get() : temporary_ ? temporary_->get() : nullptr;
  if (!f) {
    // No library call has failed here, so errno is set to give the message a reason.
    errno = EBADF;
    return Failed("write failed", error);
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) {
    return Failed("write failed", error);
  }
  return true;
}

bool WholeFileStream::Commit(std::string* error) {
  if (spool_) {
    std::FILE* const f = spool_.get();
    // The spool is read back through the same stream, which needs a flush and a rewind between
    // writing and reading.
    if (std::fflush(f) != 0 || std::fseek(f, 0, SEEK_SET) != 0) {
      return Failed("write failed", error);
    }
    char buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
      if (std::fwrite(buffer, 1, n, stdout) != n) return Failed("write failed", error);
    }
    if (std::ferror(f) || std::fflush(stdout) != 0) return Failed("write failed", error);
    // With the spool gone, a further Append or Commit fails with EBADF.
    spool_.reset();
    return true;
  }
  if (!temporary_) {
    errno = EBADF;
    return Failed("write failed", error);
  }
  std::FILE* const f = temporary_->get();
  if (std::fflush(f) != 0 || fsync(fileno(f)) != 0 || !temporary_->CommitAs(path_)) {
    return Failed("write failed", error);
  }
  temporary_.reset();
  return true;
}
