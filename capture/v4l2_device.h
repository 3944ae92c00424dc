// An open V4L2 device node. Its ioctls are serialised, so the capture thread
// (queueing buffers) and the GUI thread (changing controls) can share it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "capture/v4l2_io.h"

class V4l2Device {
 public:
  // nullptr (errno set) when the node cannot be opened.
  static std::unique_ptr<V4l2Device> Open(std::shared_ptr<V4l2Io> io, const std::string& path);
  // Takes over an open descriptor of `io`.
  V4l2Device(std::shared_ptr<V4l2Io> io, int fd, std::string path)
      : io_(std::move(io)), fd_(fd), path_(std::move(path)) {}
  ~V4l2Device();
  V4l2Device(const V4l2Device&) = delete;
  V4l2Device& operator=(const V4l2Device&) = delete;

  // -1 with errno on failure.
  int Ioctl(unsigned long request, void* arg);
  V4l2Io& io() const { return *io_; }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  std::shared_ptr<V4l2Io> io_;
  int fd_;
  std::string path_;
  std::mutex ioctlMutex_;
};
