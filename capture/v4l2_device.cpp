/*
 * Opens a node through the given V4l2Io and closes the descriptor on destruction. Only ioctls take
 * the mutex; polling and mapping go through io() and fd() without it.
 */
#include "capture/v4l2_device.h"

#include <cerrno>

std::unique_ptr<V4l2Device> V4l2Device::Open(std::shared_ptr<V4l2Io> io, const std::string& path) {
  if (!io) {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = io->Open(path);
  if (fd < 0) return nullptr;
  return std::make_unique<V4l2Device>(std::move(io), fd, path);
}

V4l2Device::~V4l2Device() {
  io_->Close(fd_);
}

int V4l2Device::Ioctl(unsigned long request, void* arg) {
  std::lock_guard<std::mutex> lock(ioctlMutex_);
  return io_->Ioctl(fd_, request, arg);
}
