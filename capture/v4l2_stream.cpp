/*
 * Streams frames from a device into RGB on a thread of its own. Begin has the driver allocate
 * buffers, maps and queues them, turns streaming on and starts Run, which converts each good frame
 * into working_ and hands its buffer back. Publish swaps that image with latest_, from which Grab
 * copies it for the caller. The latest image, the sequence numbers and the end state are shared
 * under frameMutex_; the conversion itself runs outside it.
 */
#include "capture/v4l2_stream.h"

#include <linux/videodev2.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "capture/v4l2_device.h"

namespace {

constexpr unsigned kBufferCount = 4;
// The capture thread looks at its stop flag at least this often.
constexpr int kPollMs = 50;

// "node: call: reason", from errno.
std::string Failure(const V4l2Device& device, const char* what) {
  return device.path() + ": " + what + ": " + std::strerror(errno);
}

v4l2_buffer MmapBuffer(uint32_t index) {
  v4l2_buffer buffer{};
  buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  buffer.memory = V4L2_MEMORY_MMAP;
  buffer.index = index;
  return buffer;
}

}  // namespace

// Unmaps its buffer on destruction, so clearing buffers_ releases them all; the V4l2Io must
// outlive it.
class V4l2Stream::Mapping {
 public:
  Mapping(V4l2Io& io, void* address, size_t length)
      : io_(io), address_(static_cast<uint8_t*>(address)), length_(length) {}
  ~Mapping() { io_.Munmap(address_, length_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const uint8_t* data() const { return address_; }
  size_t length() const { return length_; }

 private:
  V4l2Io& io_;
  uint8_t* address_;
  size_t length_;
};

std::unique_ptr<V4l2Stream> V4l2Stream::Start(V4l2Device& device, const V4l2FrameLayout& layout,
                                              std::string* error) {
  auto stream = std::make_unique<V4l2Stream>(device, layout);
  // On failure the destructor undoes whatever Begin got done, guided by requested_ and streaming_.
  if (!stream->Begin(error)) stream.reset();
  return stream;
}

V4l2Stream::V4l2Stream(V4l2Device& device, const V4l2FrameLayout& layout)
    : device_(device),
      converter_(layout),
      working_(static_cast<size_t>(layout.width) * layout.height * 3),
      latest_(working_.size()) {}

V4l2Stream::~V4l2Stream() {
  // The order matters: the thread reads the mappings, so it must be gone before they are, and the
  // driver may refuse to free buffers that are still mapped.
  stopping_ = true;
  if (thread_.joinable()) thread_.join();
  // After a failure these may fail too; the buffers are released all the same.
  if (streaming_) {
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    device_.Ioctl(VIDIOC_STREAMOFF, &type);
  }
  buffers_.clear();
  if (requested_) {
    v4l2_requestbuffers none{};
    none.count = 0;
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    device_.Ioctl(VIDIOC_REQBUFS, &none);
  }
}

bool V4l2Stream::Begin(std::string* error) {
  if (working_.empty()) return false;
  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (device_.Ioctl(VIDIOC_REQBUFS, &request) != 0) {
    *error = Failure(device_, "VIDIOC_REQBUFS");
    return false;
  }
  // Set before the count is checked, so that the destructor releases the request on every later
  // failure.
  requested_ = true;
  if (request.count == 0) {
    // The call succeeded and left no reason in errno, so one is supplied for Failure.
    errno = ENOMEM;
    *error = Failure(device_, "VIDIOC_REQBUFS");
    return false;
  }
  // The driver may grant more or fewer buffers than asked for; its count is the one to use.
  for (uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer = MmapBuffer(index);
    if (device_.Ioctl(VIDIOC_QUERYBUF, &buffer) != 0) {
      *error = Failure(device_, "VIDIOC_QUERYBUF");
      return false;
    }
    void* address = device_.io().Mmap(device_.fd(), buffer.length, buffer.m.offset);
    if (address == MAP_FAILED) {
      *error = Failure(device_, "mmap");
      return false;
    }
    buffers_.push_back(std::make_unique<Mapping>(device_.io(), address, buffer.length));
  }
  // Every buffer is queued before streaming starts, so the driver has somewhere to put the first
  // frames.
  for (uint32_t index = 0; index < buffers_.size(); ++index) {
    v4l2_buffer buffer = MmapBuffer(index);
    if (device_.Ioctl(VIDIOC_QBUF, &buffer) != 0) {
      *error = Failure(device_, "VIDIOC_QBUF");
      return false;
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (device_.Ioctl(VIDIOC_STREAMON, &type) != 0) {
    *error = Failure(device_, "VIDIOC_STREAMON");
    return false;
  }
  streaming_ = true;
  // Started last: the thread reads buffers_ without a lock, which works because the vector does
  // not change again until after the join.
  thread_ = std::thread(&V4l2Stream::Run, this);
  return true;
}

void V4l2Stream::Run() {
  while (!stopping_) {
    const int ready = device_.io().PollReadable(device_.fd(), kPollMs);
    if (ready == 0) continue;
    if (ready < 0) {
      End("waiting for a frame");
      return;
    }
    v4l2_buffer buffer = MmapBuffer(0);
    if (device_.Ioctl(VIDIOC_DQBUF, &buffer) != 0) {
      // Nothing there after all, or a frame libv4l2 could not decode.
      if (errno == EAGAIN || errno == EINTR || errno == EPIPE) continue;
      End("VIDIOC_DQBUF");
      return;
    }
    // A frame marked as damaged is skipped, but its buffer is still queued again below, or the
    // driver would run out of them.
    if (buffer.index < buffers_.size() && !(buffer.flags & V4L2_BUF_FLAG_ERROR)) {
      const Mapping& mapping = *buffers_[buffer.index];
      // Compressed frames are as long as bytesused says; some drivers leave
      // it 0 for raw ones.
      const size_t used = buffer.bytesused > 0
                              ? std::min<size_t>(buffer.bytesused, mapping.length())
                              : mapping.length();
      if (converter_.Convert(mapping.data(), used, working_.data())) Publish();
    }
    // Only after the conversion, since the driver may overwrite a queued buffer at once.
    if (device_.Ioctl(VIDIOC_QBUF, &buffer) != 0) {
      End("VIDIOC_QBUF");
      return;
    }
  }
  // A normal stop also sets ended_, without a failure text, so that a waiting Grab wakes.
  End(nullptr);
}

void V4l2Stream::Publish() {
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    // Exchanges the two equally sized vectors without copying pixels, so the lock is held only
    // briefly.
    latest_.swap(working_);
    ++sequence_;
  }
  frameReady_.notify_all();
}

void V4l2Stream::End(const char* what) {
  // errno first: taking the lock may change it.
  std::string failure = what ? Failure(device_, what) : std::string();
  {
    std::lock_guard<std::mutex> lock(frameMutex_);
    ended_ = true;
    failure_ = std::move(failure);
  }
  frameReady_.notify_all();
}

std::string V4l2Stream::TakeFailure() {
  std::lock_guard<std::mutex> lock(frameMutex_);
  std::string failure;
  failure.swap(failure_);
  return failure;
}

// Waits for a frame newer than the last one grabbed, without limit if timeoutMs is negative.
// Frames are not queued: if three were published since the last call, the newest is copied and two
// are skipped. The copy is made under the lock so that Publish cannot swap latest_ midway. After
// the end, a frame not yet grabbed is still delivered once; later calls return false without
// waiting.
bool V4l2Stream::Grab(uint8_t* rgb, int timeoutMs) {
  std::unique_lock<std::mutex> lock(frameMutex_);
  const auto ready = [this] { return sequence_ > lastGrabbed_ || ended_; };
  if (timeoutMs < 0) {
    frameReady_.wait(lock, ready);
  } else if (!frameReady_.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
    return false;
  }
  if (sequence_ <= lastGrabbed_) return false;  // ended with nothing new
  std::copy(latest_.begin(), latest_.end(), rgb);
  lastGrabbed_ = sequence_;
  return true;
}
