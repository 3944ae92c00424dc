// A scripted stand-in for the V4L2 devices of a machine, at the ioctl
// boundary: a table of nodes (cameras with their formats, frame sizes and
// controls; metadata nodes; nodes that cannot be opened) that answer the
// camera driver's calls as V4L2 drivers do, stream a known picture encoded
// in the chosen pixel format, can be told to go quiet or fail, and record
// what was done to them. Thread-safe.
#pragma once

#include <linux/videodev2.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "capture/v4l2_io.h"

using FakeSize = std::pair<int, int>;

// A pixel format's answer to VIDIOC_ENUM_FRAMESIZES.
struct FakeFrameSizes {
  enum class Kind { Discrete, Stepwise, Continuous, Unlisted };
  Kind kind = Kind::Discrete;
  // Discrete: the list. Unlisted (no VIDIOC_ENUM_FRAMESIZES): the sizes
  // VIDIOC_TRY_FMT / VIDIOC_S_FMT accept; others become the first.
  std::vector<FakeSize> sizes;
  v4l2_frmsize_stepwise range{};  // Stepwise and Continuous
};

struct FakeFormat {
  uint32_t pixelFormat = 0;
  std::string description;
  FakeFrameSizes sizes;
  uint32_t flags = 0;  // V4L2_FMT_FLAG_EMULATED, ...
  int rowPadding = 0;  // bytes the driver adds to each row (raw formats)
  // Listed, but VIDIOC_S_FMT answers them with the first size instead.
  std::vector<FakeSize> refusedSizes;
};

// A format with discrete frame sizes.
FakeFormat MakeFakeFormat(uint32_t pixelFormat, const std::string& description,
                          std::vector<FakeSize> sizes);

struct FakeControl {
  v4l2_queryctrl query{};
  int32_t value = 0;
  std::vector<std::string> menuNames;  // MENU, by index from the minimum; "" is a gap
  std::vector<int64_t> menuValues;     // INTEGER_MENU, likewise
  uint32_t inactiveWhileOn = 0;        // id of a control that makes this one inactive
};

FakeControl MakeFakeControl(uint32_t id, uint32_t type, const std::string& name, int32_t minimum,
                            int32_t maximum, int32_t step, int32_t value, uint32_t flags = 0);

struct FakeNode {
  std::string path;
  std::string card;
  // This node's own capabilities; VIDIOC_QUERYCAP's "capabilities" is the
  // whole device's, as UVC cameras report it (capture and metadata).
  uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  int openError = 0;  // non-zero: opening fails with it
  std::vector<FakeFormat> formats;
  std::vector<FakeControl> controls;
  bool nextCtrl = true;  // whether VIDIOC_QUERYCTRL knows V4L2_CTRL_FLAG_NEXT_CTRL
};

// The picture every fake camera shows, top row first, packed RGB: red top
// left, green top right, blue bottom left, white bottom right.
std::vector<uint8_t> FakeCameraPicture(int width, int height);
// Its luma (what a GREY camera sends), as RGB with R = G = B.
std::vector<uint8_t> FakeCameraGreyPicture(int width, int height);

class FakeV4l2Io : public V4l2Io {
 public:
  explicit FakeV4l2Io(std::vector<FakeNode> nodes);
  ~FakeV4l2Io() override;

  std::vector<std::string> ListNodes() override;
  int Open(const std::string& path) override;
  int Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* arg) override;
  void* Mmap(int fd, size_t length, off_t offset) override;
  int Munmap(void* address, size_t length) override;
  int PollReadable(int fd, int timeoutMs) override;

  // --- Script -------------------------------------------------------------
  // Off: no frame arrives (polls time out). On by default.
  void SetDelivering(bool on);
  // Non-zero: every node fails every call with it from now on, as an
  // unplugged camera does with ENODEV (a waiting poll wakes up for it).
  void FailWith(int error);
  // Frames cut to half their length (an MJPEG frame without its end).
  void SetCutFrames(bool on);
  // Frames flagged V4L2_BUF_FLAG_ERROR by the driver.
  void SetFlagErrors(bool on);

  // --- Records ------------------------------------------------------------
  struct ControlWrite {
    uint32_t id;
    int32_t value;
    bool operator==(const ControlWrite& o) const { return id == o.id && value == o.value; }
  };
  std::vector<ControlWrite> ControlWrites() const;
  int32_t ControlValue(const std::string& path, uint32_t id) const;
  // The node's format as last set: pixel format, width, height.
  v4l2_pix_format AppliedFormat(const std::string& path) const;
  int OpenDescriptors() const;
  int LiveMappings() const;
  int AllocatedBuffers() const;  // on all nodes
  int StreamOns() const;
  int FramesDelivered() const;

 private:
  using Clock = std::chrono::steady_clock;
  struct Buffer {
    std::shared_ptr<std::vector<uint8_t>> memory;
    bool queued = false;
  };
  struct NodeState {
    FakeNode node;
    v4l2_pix_format format{};
    int owner = -1;  // the descriptor that requested the buffers
    std::vector<Buffer> buffers;
    std::deque<uint32_t> queue;
    bool streaming = false;
    std::vector<uint8_t> frame;  // the picture, encoded for the format
    Clock::time_point nextFrame;
    uint32_t sequence = 0;
  };
  struct Mapping {
    std::shared_ptr<std::vector<uint8_t>> memory;
    size_t length;
  };

  NodeState* NodeOf(int fd);
  const NodeState* NodeAt(const std::string& path) const;
  FakeControl* FindControl(NodeState& state, uint32_t id);
  bool FrameReady(const NodeState& state) const;
  int Handle(int fd, NodeState& state, unsigned long request, void* arg);
  int SetFormat(NodeState& state, v4l2_format* format, bool apply);
  int QueryControl(NodeState& state, v4l2_queryctrl* query);
  int Dequeue(NodeState& state, v4l2_buffer* buffer);
  void ReleaseBuffers(NodeState& state);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<NodeState> nodes_;
  std::map<int, size_t> descriptors_;  // fd -> node
  std::map<const void*, Mapping> mappings_;
  int nextFd_ = 100;
  bool delivering_ = true;
  int failure_ = 0;
  bool cutFrames_ = false;
  bool flagErrors_ = false;
  std::vector<ControlWrite> controlWrites_;
  int streamOns_ = 0;
  int framesDelivered_ = 0;
  std::chrono::milliseconds frameInterval_{5};
};
