// The calls the camera driver makes on a V4L2 device node, behind one small
// interface so the driver can be run against a scripted device in tests.
// The system one goes through libv4l2, which decodes some camera formats
// in software and adds them to the device's own.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

// Every call is safe from any thread. Failures return -1 (Mmap: MAP_FAILED)
// with errno set, as the system calls do.
class V4l2Io {
 public:
  virtual ~V4l2Io() = default;
  // The video device nodes ("/dev/video0", ...), in order of their number.
  virtual std::vector<std::string> ListNodes() = 0;
  // Opens a node for reading and writing, non-blocking: a descriptor or -1.
  virtual int Open(const std::string& path) = 0;
  virtual int Close(int fd) = 0;
  // An ioctl; interrupted calls are retried.
  virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void* Mmap(int fd, size_t length, off_t offset) = 0;
  virtual int Munmap(void* address, size_t length) = 0;
  // Waits up to timeoutMs for a filled buffer to dequeue: 1 when there is
  // one, 0 on timeout (or an interrupted wait), -1 when the device reports
  // an error (errno EIO; e.g. it was unplugged) or the wait failed.
  virtual int PollReadable(int fd, int timeoutMs) = 0;
};

// The machine's V4L2 devices, through libv4l2.
std::shared_ptr<V4l2Io> MakeSystemV4l2Io();
