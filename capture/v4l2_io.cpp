/*
 * Implements V4l2Io on the running system: nodes are found by scanning /dev, opened with the plain
 * system call and handed to libv4l2, and from then on controlled, mapped and closed through it.
 * Waiting uses poll on the same descriptor. The object holds no state of its own.
 */
#include "capture/v4l2_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <libv4l2.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

// The number of a "videoN" node name, or -1 for any other name.
long NodeNumber(const char* name) {
  if (std::strncmp(name, "video", 5) != 0 || name[5] == '\0') return -1;
  char* end = nullptr;
  // The number must reach the end of the name: "video10" gives 10, while "video1a" stops at the
  // "a" and gives -1.
  const long number = std::strtol(name + 5, &end, 10);
  return *end == '\0' && number >= 0 ? number : -1;
}

class SystemV4l2Io : public V4l2Io {
 public:
  std::vector<std::string> ListNodes() override {
    std::vector<long> numbers;
    std::unique_ptr<DIR, DirCloser> dir(opendir("/dev"));
    if (!dir) return {};
    while (const dirent* entry = readdir(dir.get())) {
      const long number = NodeNumber(entry->d_name);
      if (number >= 0) numbers.push_back(number);
    }
    // readdir promises no order; sorting numbers rather than names puts video2 before video10.
    std::sort(numbers.begin(), numbers.end());
    std::vector<std::string> nodes;
    for (long number : numbers)
      nodes.push_back("/dev/video" + std::to_string(number));
    return nodes;
  }

  int Open(const std::string& path) override {
    // Non-blocking, so that dequeuing with nothing ready fails with EAGAIN instead of stalling the
    // capture thread while it holds the device's ioctl lock.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    // libv4l2 takes the descriptor over; on refusal it is still ours.
    if (v4l2_fd_open(fd, 0) < 0) {
      // close may change errno, and the caller needs the reason for the refusal.
      const int error = errno;
      ::close(fd);
      errno = error;
      return -1;
    }
    return fd;
  }

  int Close(int fd) override { return v4l2_close(fd); }

  int Ioctl(int fd, unsigned long request, void* arg) override {
    int result;
    do {
      result = v4l2_ioctl(fd, request, arg);
    } while (result == -1 && errno == EINTR);
    return result;
  }

  void* Mmap(int fd, size_t length, off_t offset) override {
    return v4l2_mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
  }

  int Munmap(void* address, size_t length) override { return v4l2_munmap(address, length); }

  int PollReadable(int fd, int timeoutMs) override {
    pollfd entry{fd, POLLIN, 0};
    const int result = poll(&entry, 1, timeoutMs);
    if (result == 0 || (result < 0 && errno == EINTR)) return 0;
    if (result < 0) return -1;
    // A readable buffer counts even if an error bit is set as well.
    if (entry.revents & POLLIN) return 1;
    // POLLERR: the queue failed (a camera unplugged) or is not streaming.
    errno = EIO;
    return -1;
  }
};

}  // namespace

std::shared_ptr<V4l2Io> MakeSystemV4l2Io() {
  return std::make_shared<SystemV4l2Io>();
}
